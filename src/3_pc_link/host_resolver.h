#ifndef PELLUCAM_HOST_RESOLVER_H
#define PELLUCAM_HOST_RESOLVER_H

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

// Looks a name up without blocking the caller's thread; tests put their own in place.
class Host_Resolver : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // found() follows once, with the addresses or, if none, why.
    virtual void look_up(const QString &name) = 0;

signals:
    void found(QList<QHostAddress> addresses, QString error);
};

#endif

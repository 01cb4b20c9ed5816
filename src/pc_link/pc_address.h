#ifndef PELLUCAM_PC_ADDRESS_H
#define PELLUCAM_PC_ADDRESS_H

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

// Whether text is a host name by its form: dot-separated labels of letters,
// digits and inner hyphens, 63 characters each, 253 in all, the last not all
// digits (that is a mistyped IP address).
bool is_host_name(const QString &text);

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

// The system's resolver, given at most max_lookup_ms: a name server that
// does not answer costs one attempt, not the link.
class System_Resolver : public Host_Resolver
{
    Q_OBJECT
public:
    static constexpr int max_lookup_ms = 3000;

    explicit System_Resolver(QObject *parent = nullptr);
    void look_up(const QString &name) override;

private:
    void timed_out();

    class QTimer *deadline = nullptr;
    int lookup_id = -1;
};

// The control PC's address for a connection attempt: an IP address as it
// is, a name looked up anew at every attempt (DHCP may move the PC). A name
// that does not resolve is logged once per reason, the address a name
// resolves to whenever it changes.
class Pc_Address : public QObject
{
    Q_OBJECT
public:
    // Takes the resolver as its child.
    Pc_Address(const QString &address, Host_Resolver *resolver, QObject *parent = nullptr);

    // ready() or failed() follows, once.
    void find();

signals:
    void ready(QHostAddress address);
    void failed();

private:
    void resolved(const QList<QHostAddress> &addresses, const QString &error);

    QString text;
    QHostAddress literal;
    Host_Resolver *resolver = nullptr;
    QHostAddress last_resolved;
    QString last_error;
};

#endif

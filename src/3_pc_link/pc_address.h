#ifndef PELLUCAM_PC_ADDRESS_H
#define PELLUCAM_PC_ADDRESS_H

#include "3_pc_link/host_resolver.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

// Whether text is a host name by its form: dot-separated labels of letters,
// digits and inner hyphens, 63 characters each, 253 in all, the last not all
// digits (that is a mistyped IP address).
bool is_host_name(const QString &text);

// The addresses with the IPv4 ones first, each kind in the order given: the
// PC's server and the lab's network are most often IPv4.
QList<QHostAddress> ipv4_first(const QList<QHostAddress> &addresses);

// A name gives at most this many addresses to try in one attempt.
constexpr int max_addresses_per_attempt = 8;

// The control PC's addresses for a connection attempt: an IP address as it
// is, a name looked up anew at every attempt (DHCP may move the PC), its
// IPv4 addresses first. A name that does not resolve is logged once per
// reason.
class Pc_Address : public QObject
{
    Q_OBJECT
public:
    // Takes the resolver as its child.
    Pc_Address(const QString &address, Host_Resolver *resolver, QObject *parent = nullptr);

    bool is_name() const { return literal.isNull(); }
    const QString &text() const { return address_text; }
    // ready() or failed() follows, once.
    void find();

signals:
    void ready(QList<QHostAddress> addresses);
    void failed();

private:
    void resolved(const QList<QHostAddress> &addresses, const QString &error);

    QString address_text;
    QHostAddress literal;
    Host_Resolver *resolver = nullptr;
    QString last_error;
};

#endif

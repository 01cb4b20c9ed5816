#ifndef PELLUCAM_PC_ADDRESS_H
#define PELLUCAM_PC_ADDRESS_H

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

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

// The system's resolver (getaddrinfo, as every program on the board asks it),
// on a thread of its own for each look-up, given at most max_lookup_ms: a
// name server that does not answer costs one attempt, not the link. Such a
// thread is left to end on its own, and nothing waits for it, not even the
// stop; it touches nothing but its own look-up, so that it may outlive the
// daemon's objects. At most max_lookups_under_way are left so at a time.
class System_Resolver : public Host_Resolver
{
    Q_OBJECT
public:
    static constexpr int max_lookup_ms = 3000;
    static constexpr int max_lookups_under_way = 4;

    explicit System_Resolver(QObject *parent = nullptr);
    ~System_Resolver() override;
    void look_up(const QString &name) override;

    struct Shared;

private:
    void answered(quint64 lookup, const QList<QHostAddress> &addresses, const QString &error);
    void timed_out();

    std::shared_ptr<Shared> shared;
    class QTimer *deadline = nullptr;
    quint64 current_lookup = 0;
};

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

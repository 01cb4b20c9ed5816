#ifndef PELLUCAM_SYSTEM_RESOLVER_H
#define PELLUCAM_SYSTEM_RESOLVER_H

#include "3_pc_link/host_resolver.h"

#include <memory>

class QTimer;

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
    QTimer *deadline = nullptr;
    quint64 current_lookup = 0;
};

#endif

/*
 * Resolves host names with getaddrinfo on detached threads and reports through found() on the
 * resolver's own thread. look_up() numbers the request, starts the deadline and a thread; the
 * thread posts its result back to answered(), which accepts it only while that number is current.
 * Thread and resolver meet only in Shared, whose lock guards the count of running threads and the
 * pointer back to the resolver.
 */
#include "3_pc_link/system_resolver.h"

#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

// What a look-up's thread and the resolver share: the thread keeps it alive
// for as long as it runs, and calls the resolver only while it is there.
struct System_Resolver::Shared
{
    std::mutex lock;
    System_Resolver *resolver = nullptr;
    // Threads that have not returned yet, timed-out ones included: the deadline frees no place,
    // only the thread's own end does.
    int under_way = 0;
};

namespace {

// The addresses getaddrinfo gave, kept as it gave them: they become
// QHostAddress on the resolver's thread, so that a look-up's thread uses
// nothing of Qt's.
struct Raw_Answer
{
    std::vector<sockaddr_storage> addresses;
    int error = 0;
    int system_error = 0; // errno, for EAI_SYSTEM
};

Raw_Answer get_addresses(const QByteArray &name)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, getaddrinfo does not repeat an address for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    Raw_Answer answer;
    answer.error = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    // Read at once, before another call can overwrite errno.
    answer.system_error = errno;
    for (const addrinfo *entry = list; answer.error == 0 && entry; entry = entry->ai_next) {
        sockaddr_storage address {};
        std::memcpy(&address, entry->ai_addr, qMin(size_t(entry->ai_addrlen), sizeof address));
        answer.addresses.push_back(address);
    }
    if (list)
        ::freeaddrinfo(list);
    return answer;
}

QList<QHostAddress> host_addresses(const Raw_Answer &answer)
{
    QList<QHostAddress> addresses;
    for (const sockaddr_storage &address : answer.addresses) {
        const QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
        if (!host.isNull() && !addresses.contains(host))
            addresses.append(host);
    }
    return addresses;
}

QString lookup_error(const Raw_Answer &answer)
{
    if (answer.error == EAI_SYSTEM)
        return qt_error_string(answer.system_error);
    return answer.error ? QString::fromLocal8Bit(::gai_strerror(answer.error)) : QString();
}

} // namespace

System_Resolver::System_Resolver(QObject *parent)
    : Host_Resolver(parent)
    , shared(std::make_shared<Shared>())
{
    shared->resolver = this;
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    deadline->setInterval(max_lookup_ms);
    connect(deadline, &QTimer::timeout, this, &System_Resolver::timed_out);
}

System_Resolver::~System_Resolver()
{
    // Waits out a thread that is just posting its answer; later ones find null, and Qt discards
    // calls still queued for a destroyed object.
    const std::lock_guard<std::mutex> locked(shared->lock);
    shared->resolver = nullptr;
}

void System_Resolver::look_up(const QString &name)
{
    const quint64 lookup = ++current_lookup;
    {
        const std::lock_guard<std::mutex> locked(shared->lock);
        if (shared->under_way >= max_lookups_under_way) {
            const QString error = QStringLiteral("%1 earlier look-ups still wait for the name server").arg(shared->under_way);
            // Queued, so that found() is never emitted from inside look_up(), even for a refusal.
            QMetaObject::invokeMethod(this, [this, lookup, error] { answered(lookup, {}, error); }, Qt::QueuedConnection);
            return;
        }
        ++shared->under_way;
    }
    deadline->start();
    std::thread([state = shared, lookup, name = QFile::encodeName(name)] {
        const Raw_Answer answer = get_addresses(name);
        // Held until the answer is posted, so that the resolver cannot be destroyed between the
        // check of the pointer and its use.
        const std::lock_guard<std::mutex> locked(state->lock);
        --state->under_way;
        if (System_Resolver *resolver = state->resolver) {
            QMetaObject::invokeMethod(
                resolver, [resolver, lookup, answer] { resolver->answered(lookup, host_addresses(answer), lookup_error(answer)); },
                Qt::QueuedConnection);
        }
    }).detach();
}

void System_Resolver::answered(quint64 lookup, const QList<QHostAddress> &addresses, const QString &error)
{
    // Look-up 1 that times out moves the number to 2, the next look_up() to 3; a late answer
    // carrying 1 matches neither.
    if (lookup != current_lookup)
        return;
    deadline->stop();
    ++current_lookup;
    // A look-up that succeeds without a usable address still gets an error text.
    emit found(addresses, addresses.isEmpty() && error.isEmpty() ? QStringLiteral("no address") : error);
}

// The look-up goes on on its own thread; its answer, if it comes, is passed over.
void System_Resolver::timed_out()
{
    ++current_lookup;
    emit found({}, QStringLiteral("no answer within %1 ms").arg(max_lookup_ms));
}

#include "notify_socket.h"

#include <QFile>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Notify_Socket::Notify_Socket(Whose whose)
    : path(directory.filePath(QStringLiteral("notify")))
    , whose(whose)
{
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), qMin(sizeof address.sun_path - 1, size_t(name.size())));
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (whose == for_this_process)
        qputenv("NOTIFY_SOCKET", name);
}

Notify_Socket::~Notify_Socket()
{
    if (whose == for_this_process)
        qunsetenv("NOTIFY_SOCKET");
    ::close(fd);
}

void Notify_Socket::receive(QStringList *messages)
{
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        messages->append(QString::fromLatin1(buffer, int(n)));
}

QStringList Notify_Socket::messages_until(const std::function<bool(const QStringList &)> &done, int timeout_ms)
{
    QStringList messages;
    // The caller judges what came, in time or not.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            receive(&messages);
            return done(messages);
        },
        timeout_ms));
    return messages;
}

QStringList Notify_Socket::messages_within(int ms)
{
    QStringList messages;
    QTest::qWait(ms);
    receive(&messages);
    return messages;
}

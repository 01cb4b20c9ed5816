#ifndef PELLUCAM_TEST_NOTIFY_SOCKET_H
#define PELLUCAM_TEST_NOTIFY_SOCKET_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// systemd's end of the notify socket, played by the test: a datagram socket
// in a directory of its own, named to this process or to a child's.
class Notify_Socket
{
public:
    enum Whose { for_a_child, for_this_process };

    explicit Notify_Socket(Whose whose = for_a_child);
    ~Notify_Socket();
    Notify_Socket(const Notify_Socket &) = delete;
    Notify_Socket &operator=(const Notify_Socket &) = delete;

    // NOTIFY_SOCKET=..., for a child's environment.
    QString environment_entry() const { return QStringLiteral("NOTIFY_SOCKET=") + path; }

    // The messages that came, once enough of them have come for done, or
    // when timeout_ms have passed.
    QStringList messages_until(const std::function<bool(const QStringList &)> &done, int timeout_ms);
    // The messages that came while the event loop ran for ms: for a test
    // that shows what does not come within a time.
    QStringList messages_within(int ms);

private:
    void receive(QStringList *messages);

    QTemporaryDir directory;
    QString path;
    Whose whose;
    int fd = -1;
};

#endif

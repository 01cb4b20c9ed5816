#ifndef PELLUCAM_TEST_FAKE_PC_H
#define PELLUCAM_TEST_FAKE_PC_H

#include "2_record/message.h"

#include <QTcpServer>
#include <QTcpSocket>

// The control PC for tests: a loopback server on a port the system picks,
// speaking length-prefixed records with the device that connects to it.
class Fake_Pc
{
public:
    Fake_Pc();

    quint16 port() const { return listening_port; }
    bool listen();
    void stop_listening() { server.close(); }

    // The newest connection from the device, or null on time-out.
    QTcpSocket *accept(int timeout_ms);
    QTcpSocket *connection() const { return current; }

    void send_raw(const QByteArray &bytes);
    void send(const Message &record);
    // The next whole record from the device, or false on time-out or a drop.
    bool receive(Message *record, int timeout_ms);
    // Waits until at least count bytes from the device are buffered, unread.
    bool wait_for_bytes(qint64 count, int timeout_ms);
    // Waits until the device has closed the current connection.
    bool wait_for_drop(int timeout_ms);

private:
    QTcpServer server;
    QTcpSocket *current = nullptr;
    quint16 listening_port = 0;
};

// A loopback port that was free a moment ago, for a program of the project's
// to listen on.
quint16 free_loopback_port();

// Frames an encoded record as it travels on the link.
QByteArray framed(const QByteArray &encoded);

// Field-by-field equality, naming the first field that differs.
bool same_record(const Message &a, const Message &b, QString *difference = nullptr);

#endif

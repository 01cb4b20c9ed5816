#ifndef PELLUCAM_SOAK_SCRIPTED_PC_H
#define PELLUCAM_SOAK_SCRIPTED_PC_H

#include "2_record/message.h"
#include "2_record/record_stream.h"

#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The control PC's end of the link, on loopback: it takes the daemon's
// connection, sends what the script gives it, reads and decodes what comes
// back, and does to the link what the field does: drops it (plainly, in the
// middle of a request, or once a large picture starts to come in) and stops
// reading for a while.
class Scripted_Pc : public QObject
{
    Q_OBJECT
public:
    Scripted_Pc();

    bool listen();
    quint16 port() const { return server.serverPort(); }
    // Connected, and not being dropped.
    bool connected() const;
    bool has_connected() const { return accepted > 0; }
    // From the drop until the daemon's next connection.
    bool dropped() const { return being_dropped; }
    int connections() const { return accepted; }

    void send(const Message &record);
    void send_raw(const QByteArray &bytes);
    // The first bytes of a request, then the drop: the request never comes whole.
    void send_part_and_drop(const Message &record, int bytes);
    void drop();
    // Dropped as soon as a record longer than this begins to come in.
    void drop_at_a_record_over(qint64 bytes);
    bool drop_pending() const { return drop_over_bytes > 0; }
    void stop_reading();
    void read_again();
    bool silent() const { return not_reading; }

    // At the end: reads until the daemon closes the connection, for at most
    // this long; false if it did not.
    bool read_until_closed(int timeout_ms);

signals:
    void record_received(const Message &record);
    void malformed_received();
    void accepted_connection();
    void dropping();

private:
    void accept();
    void receive();

    QTcpServer server;
    QTcpSocket *pc = nullptr;
    // The device sends nothing larger than a picture of the largest sensor mode.
    Record_Stream incoming{64 * 1024 * 1024};
    int accepted = 0;
    bool being_dropped = false;
    bool not_reading = false;
    qint64 drop_over_bytes = 0;
};

#endif

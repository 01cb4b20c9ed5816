#ifndef PELLUCAM_COM_TCP_H
#define PELLUCAM_COM_TCP_H

#include "message.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>

class QTcpSocket;
class QTimer;

// Where the control PC is, how long it may leave a record half-sent, and how
// much is kept for it while it is away.
struct Network
{
    quint16 timeout_ms = 1000;
    quint16 port = 65500;
    QString destination_address = QStringLiteral("192.168.1.10");
    QString local_adress = QStringLiteral("192.168.1.20");
    int partial_record_timeout_ms = 5000;
    // Records waiting for the PC, while the link is down or slow, are kept up
    // to this many bytes; the oldest ones give way first.
    qint64 max_outgoing_queue_bytes = 96 * 1024 * 1024;
};

// The size qCompress at its default level would give for bytes, worked out
// with a reused zlib stream and a small buffer: the same figure, without a
// compressed copy and without setting zlib up afresh for every record.
int qcompress_size(const QByteArray &bytes);

// Far above any record the PC sends (a request is under a hundred bytes), far
// below the board's memory: a larger length prefix can only be a broken stream.
constexpr quint32 max_incoming_record_size = 16 * 1024 * 1024;

// The link to the control PC: a TCP client that reconnects whenever the
// connection drops, routes received records by type and sends records whole.
class Com_Tcp : public QObject
{
    Q_OBJECT
public:
    // Returns once the first connection to the PC stands.
    explicit Com_Tcp(const Network &network = Network());

public slots:
    void send_message_to_pc(Message message);

signals:
    void render_new_image(Message);
    void connect_tcp();
    void send_message_to_uC_signal(Message);

private slots:
    void receive_data();
    void connect_to_host();
    void reconnect();
    void connected_to_pc();
    void connection_lost();
    void partial_record_timed_out();
    void write_outgoing();

private:
    struct Outgoing
    {
        QByteArray encoded;
        qint64 written = 0;
    };

    void start_attempt();
    bool take_one_record();
    void dispatch(const QByteArray &encoded);
    void queue_outgoing(const QByteArray &encoded);
    void log_compressed_size(const QByteArray &encoded);
    void compute_due_compressions();
    void drop_connection();

    QTcpSocket *socket = nullptr;
    Network network;
    QTimer *partial_record_timer = nullptr;
    QTimer *attempt_timer = nullptr;
    bool reconnecting = false;
    std::deque<Outgoing> outgoing;
    qint64 outgoing_bytes = 0;
    bool writing = false;
    QThreadPool compressions;
    std::deque<QByteArray> compressions_due;
};

#endif

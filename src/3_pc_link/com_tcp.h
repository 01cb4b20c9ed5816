#ifndef PELLUCAM_COM_TCP_H
#define PELLUCAM_COM_TCP_H

#include "2_record/message.h"
#include "2_record/picture_file.h"
#include "2_record/record_stream.h"
#include "3_pc_link/pc_address.h"
#include "3_pc_link/pc_writer.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>

class QTcpSocket;
class QTimer;

// Where the control PC is, how long it may leave a record half-sent, and how
// much is kept for it while it is away or slow.
struct Network
{
    quint16 timeout_ms = 1000;
    quint16 port = 65500;
    QString destination_address = QStringLiteral("192.168.1.10");
    QString local_adress = QStringLiteral("192.168.1.20");
    // The rest of a record must come within this of its first byte, or, for
    // a large record, at this rate at least, which a slow or busy link keeps
    // (16 MiB within 256 s): a trickle still ends, a large record arrives.
    int partial_record_timeout_ms = 5000;
    qint64 min_record_bytes_per_s = 64 * 1024;
    // The memory records waiting for the PC may take: three of the 24 MB
    // pictures and an hour of status records, on a board of 512 MB.
    qint64 max_outgoing_queue_bytes = 96 * 1024 * 1024;
};

// A PC that is gone without closing (power lost, cable pulled) is noticed
// within about 25 s: an idle connection is probed after 10 s, every 5 s, three
// times; data the PC has not acknowledged for 25 s ends the connection.
constexpr int tcp_keepalive_idle_s = 10;
constexpr int tcp_keepalive_interval_s = 5;
constexpr int tcp_keepalive_probes = 3;
constexpr int tcp_unacknowledged_limit_ms = 25000;

// Picture requests handed on to the camera that it has not taken yet: its
// thread may fall behind the PC, and the requests on their way to it are
// bounded as those that wait for a capture are (a request beyond is refused
// alike).
constexpr qint64 max_picture_request_bytes_in_flight = 8 * 1024 * 1024;

// Sets the above on a connected socket; false if the system refused one.
bool detect_dead_peer(qintptr descriptor);

// The link to the control PC: a TCP client that connects from its thread's
// event loop, at most one attempt a second however the last one ended,
// routes received records by type and sends records whole, in order.
class Com_Tcp : public QObject
{
    Q_OBJECT
public:
    // The first connection is tried from the event loop of the thread the
    // worker is moved to; the constructor never waits for the PC. A name for
    // the PC is looked up by the resolver (the system's unless one is given;
    // the worker takes it).
    explicit Com_Tcp(const Network &network = Network(), Host_Resolver *resolver = nullptr);

    // Whether a picture reply of this size fits the queue now; safe from any
    // thread. An empty queue always takes one.
    bool has_room_for_reply(qint64 size) const;
    // The camera has taken a picture request this link handed on; safe from
    // any thread.
    void picture_request_taken(const Message &request);

public slots:
    // Safe from any thread: the serial thread calls it directly.
    void send_message_to_pc(Message message);
    // A picture reply, never dropped to make room; its payload is the record's
    // own or, for a picture taken, the file the capture tool left.
    void send_reply_to_pc(Message message, Picture_File picture);
    // At stop: what is queued gets up to timeout_ms to go out, then the
    // connection is closed.
    void send_remaining(int timeout_ms);

signals:
    void render_new_image(Message);
    void connect_tcp();
    void send_message_to_uC_signal(Message);
    // A picture reply has gone out, so there may be room for the next.
    void reply_sent();
    void pc_connected();
    void pc_lost();

private slots:
    void receive_data();
    void connect_to_host();
    void start_attempt();
    void try_addresses(const QList<QHostAddress> &addresses);
    void try_next_address();
    void give_up_address();
    void connected_to_pc();
    void socket_state_changed(QAbstractSocket::SocketState state);
    void partial_record_timed_out();
    void write_outgoing();

private:
    void connection_lost();
    void log_failed_address();
    void log_addresses_if_changed();
    void dispatch(const QByteArray &encoded);
    void time_the_partial_record(bool new_record);
    void drop_connection(const QString &why);
    QString lost_reason();

    QTcpSocket *socket = nullptr;
    Network network;
    Pc_Address *pc_address = nullptr;
    QTimer *partial_record_timer = nullptr;
    QElapsedTimer partial_record_since;
    int partial_record_deadline_ms = 0;
    QTimer *attempt_timer = nullptr;
    QTimer *attempt_deadline = nullptr;
    QTimer *next_address_timer = nullptr;
    QElapsedTimer last_attempt;
    bool connection_stood = false;
    // The PC has accepted a connection since the start.
    bool reached_before = false;
    QList<QHostAddress> addresses_to_try;
    QHostAddress address_in_trial;
    bool address_timed_out = false;
    QHostAddress last_answered;
    // Each failing address's last reason, said once.
    QMap<QString, QString> address_failures;
    QString last_addresses;
    QString drop_reason;
    Pc_Writer *writer = nullptr;
    Record_Stream incoming;
    std::atomic<qint64> picture_request_bytes_in_flight{0};
};

#endif

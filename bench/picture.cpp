// The picture reply: request to last byte at the PC, less the capture tool's
// own time, against reading the same file and writing it to a loopback socket.

#include "bench_common.h"

#include "camera.h"
#include "message.h"
#include "pty_pair.h"
#include "sensor_modes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

constexpr int runs = 7;

const int modes[] = {8, 1, 2, 9};

Message request_for(int mode)
{
    Message request;
    request.type = 1;
    request.mode = quint8(mode);
    request.white_balance = 384;
    request.black_balance = 300;
    request.exposure_time = 10000;
    request.analog_gain = 1;
    request.digital_gain = 1;
    return request;
}

// The capture tool alone, run the way the daemon runs it: through the shell.
double standin_alone_ms(const Programs &programs, int mode, const QString &directory)
{
    const QByteArray command = "cd '" + directory.toLocal8Bit() + "' && PATH='" + programs.standin_dir.toLocal8Bit()
                               + "':\"$PATH\" " + capture_command(request_for(mode)).toLatin1();
    const int64_t start = now_ns();
    if (std::system(command.constData()) != 0)
        return -1;
    return (now_ns() - start) / 1e6;
}

// The floor: the file read whole and written to a loopback socket, until the
// reader has the last byte.
double plain_send_ms(const QString &file_name)
{
    {
        Listener listener;
        const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(listener.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(sender, reinterpret_cast<sockaddr *>(&address), sizeof address);
        const int receiver = listener.accept(5000);
        const qint64 size = QFileInfo(file_name).size();
        int64_t done_at = 0;
        std::thread reader([&] {
            std::vector<char> into(static_cast<size_t>(size));
            read_exactly(receiver, into.data(), into.size(), 60000);
            done_at = now_ns();
        });
        const int64_t start = now_ns();
        QFile file(file_name);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        for (qint64 sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(sender, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n <= 0)
                break;
            sent += n;
        }
        reader.join();
        ::close(sender);
        ::close(receiver);
        return (done_at - start) / 1e6;
    }
}

// The daemon with a loopback PC and a silent UART, its memory at idle noted.
class Picture_Daemon
{
public:
    explicit Picture_Daemon(const Programs &programs)
    {
        uart.open();
        daemon = std::make_unique<Daemon_Process>(programs, pc.port(), uart.slave_path, true, workdir.path());
        connection = pc.accept(15000);
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        usleep(300000);
        idle = daemon->resident_bytes();
    }
    ~Picture_Daemon()
    {
        ::close(connection);
    }
    bool connected() const { return connection >= 0; }
    double peak_above_idle_bytes() const { return double(daemon->peak_resident_bytes() - idle); }

    // From the request's first byte out to the reply's last byte in.
    double reply_ms(int mode)
    {
        const QByteArray encoded = struct_toarray(request_for(mode));
        const QByteArray framed = size_tobytes(quint32(encoded.size())) + encoded;
        const int64_t start = now_ns();
        if (::write(connection, framed.constData(), size_t(framed.size())) != framed.size())
            return -1;
        char prefix[4];
        if (!read_exactly(connection, prefix, 4, reply_ms_limit))
            return -1;
        reply.resize(size_frombytes(QByteArray::fromRawData(prefix, 4)));
        if (!read_exactly(connection, reply.data(), reply.size(), reply_ms_limit))
            return -1;
        return (now_ns() - start) / 1e6;
    }

private:
    static constexpr int reply_ms_limit = 60000;
    Pty_Pair uart;
    Listener pc;
    QTemporaryDir workdir;
    std::unique_ptr<Daemon_Process> daemon;
    int connection = -1;
    qint64 idle = 0;
    std::vector<char> reply;
};

QString number(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

std::vector<Table_Row> picture_benchmark(const Programs &programs)
{
    std::vector<Table_Row> rows;
    for (int mode : modes) {
        const Sensor_Mode size = sensor_modes[mode];
        const double megabytes = padded_picture_bytes(size.width, size.height) / 1e6;
        const QString part = QStringLiteral("picture, mode %1, %2x%3, %4 MB")
                                 .arg(mode).arg(size.width).arg(size.height).arg(number(megabytes));
        // The three are measured in turn, run by run, so that the machine's
        // ups and downs fall on all of them alike.
        QTemporaryDir alone;
        Picture_Daemon daemon(programs);
        if (!daemon.connected())
            continue;
        std::vector<double> standin, replies, floors;
        for (int run = 0; run < runs; ++run) {
            standin.push_back(standin_alone_ms(programs, mode, alone.path()));
            replies.push_back(daemon.reply_ms(mode));
            floors.push_back(plain_send_ms(QDir(alone.path()).filePath(QStringLiteral("output.rgb"))));
        }
        const double overhead = median(replies) - median(standin);
        const double floor = median(floors);
        const bool targeted = mode == 2;
        rows.push_back({part, QStringLiteral("reply less the tool's %1 ms, ms").arg(number(median(standin), 0)),
                        number(overhead), number(floor), number(overhead / floor, 2),
                        targeted ? QStringLiteral("<= 1.5") : QString()});
        rows.push_back({part, QStringLiteral("peak memory above idle, x picture"),
                        number(daemon.peak_above_idle_bytes() / (megabytes * 1e6), 2), QString(), QString(),
                        targeted ? QStringLiteral("<= 3") : QString()});
    }
    return rows;
}

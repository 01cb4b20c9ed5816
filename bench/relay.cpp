// The status relay: 21-byte status frames written to the UART's pseudo-terminal,
// records read back at a loopback PC; the same frames through a plain byte relay.

#include "bench_common.h"

#include "2_record/message.h"
#include "3_uart_link/frame_codec.h"
#include "pty_pair.h"

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <arpa/inet.h>

namespace {

constexpr double line_rate_frames_per_s = 460800.0 / 10 / 21; // 8N1: ten bits a byte
constexpr double line_rate_seconds = 10;
constexpr double flat_out_seconds = 2;
constexpr int runs = 7;

// The shortest frame, the set-point's, its float the sequence number.
QByteArray relay_frame(int sequence)
{
    Message status;
    status.type = set_point_status;
    status.target_regulated_temperature = float(sequence);
    return status_frame(status);
}

enum class Relay { daemon_log_on, daemon_log_off, plain };

struct Run
{
    int sent = 0;
    int received = 0;
    double seconds = 0;
    std::vector<double> latencies_ms;
    double cpu_share = 0;
    int merged_at_floor = 0;
};

// Everything the PC side sees: each record (or each 21 bytes from the plain
// relay) carries the frame's sequence number in its first float.
class Pc_Reader
{
public:
    Pc_Reader(int socket, bool framed, std::vector<int64_t> &sent_at)
        : socket(socket), framed(framed), sent_at(sent_at), arrived_at(sent_at.size(), 0)
    {
        thread = std::thread([this] { read_all(); });
    }
    ~Pc_Reader()
    {
        stop = true;
        thread.join();
    }

    int64_t last_arrival() const { return last; }
    bool probe_arrived() const { return probe; }
    const std::vector<int64_t> &arrivals() const { return arrived_at; }

private:
    void take(float first_float)
    {
        const int64_t now = now_ns();
        last = now;
        if (first_float < 0) {
            probe = true;
            return;
        }
        const size_t sequence = size_t(first_float);
        if (sequence < arrived_at.size() && arrived_at[sequence] == 0)
            arrived_at[sequence] = now;
    }

    // Waits for the whole of count bytes until told to stop.
    bool next(char *into, size_t count)
    {
        size_t done = 0;
        while (!stop && done < count) {
            pollfd ready {socket, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(socket, into + done, count - done);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return done == count;
    }

    void read_all()
    {
        std::vector<char> body;
        char prefix[4];
        while (!stop) {
            if (framed) {
                if (!next(prefix, 4))
                    return;
                const quint32 size = size_frombytes(QByteArray::fromRawData(prefix, 4));
                body.resize(size);
                if (!next(body.data(), size))
                    return;
                Message record;
                decode_complete_record(QByteArray::fromRawData(body.data(), int(size)), &record);
                if (record.type == set_point_status)
                    take(record.target_regulated_temperature);
            } else {
                char frame[min_status_frame_size];
                if (!next(frame, sizeof frame))
                    return;
                float value;
                std::memcpy(&value, frame + 1, 4);
                take(value);
            }
        }
    }

    int socket;
    bool framed;
    std::vector<int64_t> &sent_at;
    std::vector<int64_t> arrived_at;
    std::atomic<bool> stop{false};
    std::atomic<bool> probe{false};
    std::atomic<int64_t> last{0};
    std::thread thread;
};

// The floor: bytes from the pseudo-terminal to the PC's socket, nothing else.
class Plain_Relay
{
public:
    Plain_Relay(const QString &device, int port)
    {
        uart = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios raw {};
        tcgetattr(uart, &raw);
        cfmakeraw(&raw);
        tcsetattr(uart, TCSANOW, &raw);
        pc = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(pc, reinterpret_cast<sockaddr *>(&address), sizeof address);
        const int on = 1;
        ::setsockopt(pc, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        thread = std::thread([this] { relay(); });
    }
    ~Plain_Relay()
    {
        stop = true;
        thread.join();
        ::close(uart);
        ::close(pc);
    }
    double cpu_seconds() const { return cpu; }
    // The frames the daemon's rule (a delivery of 21 bytes or more is one
    // frame) would have lost at this relay's reads: the floor for losses.
    int merged_by_the_threshold_rule() const { return merged; }

private:
    void relay()
    {
        char buffer[4096];
        int collected = 0;
        while (!stop) {
            pollfd ready {uart, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(uart, buffer, sizeof buffer);
            collected += int(std::max<ssize_t>(n, 0));
            if (collected >= min_status_frame_size) {
                merged += collected / min_status_frame_size - 1;
                collected = 0;
            }
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(pc, buffer + done, size_t(n - done));
                if (w <= 0)
                    break;
                done += w;
            }
            timespec used {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            cpu = used.tv_sec + used.tv_nsec / 1e9;
        }
    }

    int uart = -1;
    int pc = -1;
    std::atomic<bool> stop{false};
    std::atomic<double> cpu{0};
    std::atomic<int> merged{0};
    std::thread thread;
};

void write_frame(int master, const QByteArray &frame)
{
    ssize_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(master, frame.constData() + done, size_t(frame.size() - done));
        if (n > 0) {
            done += n;
        } else {
            pollfd ready {master, POLLOUT, 0};
            ::poll(&ready, 1, 100);
        }
    }
}

void sleep_until(int64_t deadline_ns)
{
    timespec until {};
    until.tv_sec = time_t(deadline_ns / 1000000000);
    until.tv_nsec = long(deadline_ns % 1000000000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

Run run_relay(const Programs &programs, Relay relay, bool paced)
{
    Run run;
    Pty_Pair pty;
    pty.open();
    Listener pc;
    QTemporaryDir workdir;
    std::unique_ptr<Daemon_Process> daemon;
    std::unique_ptr<Plain_Relay> plain;
    if (relay == Relay::plain)
        plain = std::make_unique<Plain_Relay>(pty.slave_path, pc.port());
    else
        daemon = std::make_unique<Daemon_Process>(programs, pc.port(), pty.slave_path,
                                                  relay == Relay::daemon_log_on, workdir.path());
    const int connection = pc.accept(15000);
    if (connection < 0)
        return run;

    const double seconds = paced ? line_rate_seconds : flat_out_seconds;
    const size_t most_frames = size_t(seconds * line_rate_frames_per_s * 40);
    std::vector<int64_t> sent_at(most_frames, 0);
    {
        Pc_Reader reader(connection, relay != Relay::plain, sent_at);
        // Only once a probe frame comes through is the far side ready.
        for (int i = 0; i < 100 && !reader.probe_arrived(); ++i) {
            write_frame(pty.master, relay_frame(-1));
            usleep(100000);
        }
        usleep(200000);

        const double cpu_before = daemon ? daemon->cpu_seconds() : plain->cpu_seconds();
        const int64_t start = now_ns();
        const int64_t end = start + int64_t(seconds * 1e9);
        const double period_ns = 1e9 / line_rate_frames_per_s;
        for (size_t i = 0; i < most_frames; ++i) {
            if (paced)
                sleep_until(start + int64_t(double(i) * period_ns));
            if (now_ns() >= end)
                break;
            sent_at[i] = now_ns();
            write_frame(pty.master, relay_frame(int(i)));
            ++run.sent;
        }
        run.seconds = (now_ns() - start) / 1e9;
        // Let what is on its way arrive: until nothing new for half a second.
        for (int i = 0; i < 50 && now_ns() - reader.last_arrival() < 500000000; ++i)
            usleep(100000);
        const double cpu_after = daemon ? daemon->cpu_seconds() : plain->cpu_seconds();
        if (plain)
            run.merged_at_floor = plain->merged_by_the_threshold_rule();
        run.cpu_share = (cpu_after - cpu_before) / run.seconds;

        for (int i = 0; i < run.sent; ++i) {
            if (reader.arrivals()[size_t(i)] != 0) {
                ++run.received;
                run.latencies_ms.push_back((reader.arrivals()[size_t(i)] - sent_at[size_t(i)]) / 1e6);
            }
        }
    }
    ::close(connection);
    return run;
}

struct Summary
{
    Spread frames_per_s;
    Spread lost;
    Spread p50_ms;
    Spread p99_ms;
    Spread cpu_percent;
    Spread merged_at_floor;
};

Summary summarise(const std::vector<Run> &all)
{
    std::vector<double> rate, lost, p50, p99, cpu, merged;
    for (const Run &run : all) {
        merged.push_back(run.merged_at_floor);
        rate.push_back(run.received / run.seconds);
        lost.push_back(run.sent - run.received);
        p50.push_back(percentile(run.latencies_ms, 0.5));
        p99.push_back(percentile(run.latencies_ms, 0.99));
        cpu.push_back(100 * run.cpu_share);
    }
    return {spread_of(rate), spread_of(lost), spread_of(p50), spread_of(p99), spread_of(cpu), spread_of(merged)};
}

QString both(const Spread &on, const Spread &off, int decimals)
{
    return show(on, decimals) + QStringLiteral(" / ") + show(off, decimals);
}

} // namespace

std::vector<Table_Row> relay_benchmark(const Programs &programs)
{
    std::vector<Table_Row> rows;
    for (bool paced : {true, false}) {
        std::vector<Run> log_on, log_off, plain;
        for (int i = 0; i < runs; ++i) {
            log_on.push_back(run_relay(programs, Relay::daemon_log_on, paced));
            log_off.push_back(run_relay(programs, Relay::daemon_log_off, paced));
            plain.push_back(run_relay(programs, Relay::plain, paced));
        }
        const Summary on = summarise(log_on), off = summarise(log_off), floor = summarise(plain);
        const QString part = paced ? QStringLiteral("relay, line rate %1 frames/s, %2 s").arg(show(line_rate_frames_per_s, 0)).arg(line_rate_seconds)
                                   : QStringLiteral("relay, flat out, %1 s").arg(flat_out_seconds);
        const QString log_note = QStringLiteral(" (log on / off)");
        const auto target = [paced](double ratio, double limit) {
            return paced ? std::make_pair(QStringLiteral("<= %1").arg(limit), verdict(ratio, limit))
                         : std::make_pair(QString(), QString());
        };
        rows.push_back({part, QStringLiteral("frames/s delivered") + log_note, both(on.frames_per_s, off.frames_per_s, 0),
                        show(floor.frames_per_s, 0), show(off.frames_per_s.median / floor.frames_per_s.median, 2),
                        QString(), QString()});
        const double lost_ratio = floor.merged_at_floor.median > 0 ? off.lost.median / floor.merged_at_floor.median
                                                                   : (off.lost.median > 0 ? 99 : 0);
        const auto lost_target = target(lost_ratio, 1.2);
        rows.push_back({part, QStringLiteral("frames lost") + log_note + QStringLiteral("; floor: its merged reads"),
                        both(on.lost, off.lost, 0), show(floor.merged_at_floor, 0), show(lost_ratio, 2),
                        lost_target.first, lost_target.second});
        rows.push_back({part, QStringLiteral("latency median, ms") + log_note, both(on.p50_ms, off.p50_ms, 3),
                        show(floor.p50_ms, 3), show(off.p50_ms.median / floor.p50_ms.median, 2), QString(), QString()});
        const double p99_on = on.p99_ms.median / floor.p99_ms.median, p99_off = off.p99_ms.median / floor.p99_ms.median;
        const auto p99_target = target(qMax(p99_on, p99_off), 1.5);
        rows.push_back({part, QStringLiteral("latency 99th percentile, ms") + log_note, both(on.p99_ms, off.p99_ms, 3),
                        show(floor.p99_ms, 3), show(p99_on, 2) + QStringLiteral(" / ") + show(p99_off, 2),
                        p99_target.first, p99_target.second});
        const double cpu_ratio = off.cpu_percent.median / floor.cpu_percent.median;
        const auto cpu_target = target(cpu_ratio, 1.5);
        rows.push_back({part, QStringLiteral("CPU, % of one core") + log_note, both(on.cpu_percent, off.cpu_percent, 1),
                        show(floor.cpu_percent, 1), show(cpu_ratio, 2), cpu_target.first, cpu_target.second});
    }
    return rows;
}

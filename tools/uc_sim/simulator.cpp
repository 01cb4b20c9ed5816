#include "simulator.h"

#include "frame_codec.h"

#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Frames go out one per write, with a short gap and only once the daemon has
// read the one before, so that each reaches it as a delivery of its own.
constexpr int frame_gap_ms = 4;

// Frames the daemon has not read yet are kept up to this many.
constexpr size_t max_waiting_frames = 1000;

// 460800 baud, ten bits a byte, 21 bytes a frame.
constexpr double line_rate_frames_per_s = 460800.0 / 10 / 21;

} // namespace

Simulator::Simulator(const Settings &settings)
    : settings(settings)
    , board(settings.board)
{
    if (!pty.open())
        return;
    readable = new QSocketNotifier(pty.master, QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, [this] { read_commands(); });
    connect(&status_timer, &QTimer::timeout, this, [this] { tick(); });
    connect(&pacing_timer, &QTimer::timeout, this, [this] { write_next_frame(); });
    status_timer.start(int(1000 / settings.status_rate_hz));
    pacing_timer.start(frame_gap_ms);
    next_frame_number = settings.number_frames_from;
    burst_timer.setTimerType(Qt::PreciseTimer);
    connect(&burst_timer, &QTimer::timeout, this, [this] { write_burst(); });
    if (settings.burst_every_s > 0) {
        auto *bursts = new QTimer(this);
        connect(bursts, &QTimer::timeout, this, [this] {
            burst_frames = 0;
            burst_clock.start();
            burst_timer.start(1);
        });
        bursts->start(int(settings.burst_every_s * 1000));
    }
    clock.start();
}

Simulator::~Simulator()
{
    pty.close();
}

void Simulator::read_commands()
{
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pty.master, buffer, sizeof buffer)) > 0)
        received.append(buffer, int(n));
    while (received.size() >= command_frame_size) {
        const Message command = parse_command_frame(received.left(command_frame_size));
        received.remove(0, command_frame_size);
        if (const auto reply = board.answer(command))
            queue_frame(*reply);
    }
}

void Simulator::tick()
{
    const qint64 now = clock.elapsed();
    board.advance((now - last_tick_ms) / 1000.0);
    last_tick_ms = now;
    const double seconds = now / 1000.0;
    if (settings.overheat_after_s >= 0)
        board.force_over_temperature(seconds >= settings.overheat_after_s
                                     && seconds < settings.overheat_after_s + settings.overheat_for_s);
    queue_frame(next_temperatures());
    if (const auto change = board.over_temperature_change())
        queue_frame(*change);
}

Message Simulator::next_temperatures()
{
    Message status = board.temperatures();
    if (settings.number_frames_from >= 0)
        status.temp_tec4 = float(next_frame_number++);
    return status;
}

// Frames at the line's own pace, whether the daemon has read the last or not:
// two may reach it as one delivery, which the threshold rule takes as one frame.
void Simulator::write_burst()
{
    if (burst_clock.elapsed() >= qint64(settings.burst_for_s * 1000)) {
        burst_timer.stop();
        return;
    }
    // The timer ticks once a millisecond; the frames due go out a frame's
    // time on the line apart.
    const qint64 due = qint64(burst_clock.nsecsElapsed() / 1e9 * line_rate_frames_per_s);
    for (bool first = true; burst_frames < due; ++burst_frames, first = false) {
        if (!first)
            usleep(useconds_t(1e6 / line_rate_frames_per_s));
        const QByteArray frame = status_frame(next_temperatures());
        if (::write(pty.master, frame.constData(), size_t(frame.size())) == frame.size() && frame.at(0) == 6)
            ++written;
    }
}

void Simulator::queue_frame(const Message &status)
{
    if (outgoing.size() >= max_waiting_frames)
        outgoing.pop_front();
    outgoing.push_back(status_frame(status));
}

void Simulator::write_next_frame()
{
    int unread = 0;
    if (outgoing.empty() || (::ioctl(pty.slave, FIONREAD, &unread) == 0 && unread > 0))
        return;
    const QByteArray &frame = outgoing.front();
    if (::write(pty.master, frame.constData(), size_t(frame.size())) == frame.size()) {
        written += frame.at(0) == 6 ? 1 : 0;
        outgoing.pop_front();
    }
}

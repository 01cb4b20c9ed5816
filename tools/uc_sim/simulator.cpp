#include "simulator.h"

#include "3_uart_link/frame_codec.h"

#include <QRandomGenerator>
#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Frames go out one per write, with a short gap and only once the daemon has
// read the one before, so that each reaches it as a delivery of its own.
constexpr int frame_gap_ms = 4;

// Frames the daemon has not read yet are kept up to this many.
constexpr size_t max_waiting_frames = 1000;

// 460800 baud, ten bits a byte, 21 bytes a frame: no write follows the one
// before sooner than a frame's time on the line.
constexpr double line_rate_frames_per_s = 460800.0 / 10 / 21;
constexpr qint64 frame_time_ns = qint64(1e9 / line_rate_frames_per_s);

// A burst writes for this long at a time, then gives the event loop its turn.
constexpr qint64 burst_slice_ns = 1000000;

// Noise comes at the line's rate of bytes, in pieces this often.
constexpr double line_rate_bytes_per_s = 460800.0 / 10;
constexpr int noise_piece_ms = 5;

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
        // The kernel's default slack of 50 us would stretch every frame's
        // wait by a tenth, and a burst would fall further behind the line.
        prctl(PR_SET_TIMERSLACK, 1UL);
        auto *bursts = new QTimer(this);
        connect(bursts, &QTimer::timeout, this, [this] {
            burst_clock.start();
            burst_timer.start(1);
        });
        bursts->start(int(settings.burst_every_s * 1000));
    }
    connect(&noise_timer, &QTimer::timeout, this, [this] { write_noise(); });
    if (settings.noise_every_s > 0) {
        auto *spells = new QTimer(this);
        connect(spells, &QTimer::timeout, this, [this] {
            noise_clock.start();
            noise_written = 0;
            noise_timer.start(noise_piece_ms);
        });
        spells->start(int(settings.noise_every_s * 1000));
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
    queue_frame(board.temperatures());
    if (const auto change = board.over_temperature_change())
        queue_frame(*change);
}

// Frames at the line's own pace, whether the daemon has read the last or not:
// two may reach it as one delivery, which the threshold rule takes as one frame.
// A slice that starts late leaves the line idle, as a real UART would, rather
// than catching up with frames closer together than the line carries them.
void Simulator::write_burst()
{
    if (burst_clock.elapsed() >= qint64(settings.burst_for_s * 1000)) {
        burst_timer.stop();
        return;
    }
    const qint64 slice_end = clock.nsecsElapsed() + burst_slice_ns;
    for (qint64 due = line_free_at(); due < slice_end; due = line_free_at()) {
        const qint64 wait_ns = due - clock.nsecsElapsed();
        if (wait_ns > 0)
            usleep(useconds_t((wait_ns + 999) / 1000));
        write_to_line(board.temperatures());
    }
}

// As many random bytes as the line carries in the time since the spell
// began; no frame goes out meanwhile.
void Simulator::write_noise()
{
    if (noise_clock.elapsed() >= qint64(settings.noise_for_s * 1000)) {
        noise_timer.stop();
        // Noise may read as a change of the over-temperature state (a
        // delivery starting with 13 or 15): the soak's board says its state
        // again, so that a spell does not hold pictures back for good.
        queue_frame(board.over_temperature_state());
        return;
    }
    const qint64 due = qint64(noise_clock.elapsed() * line_rate_bytes_per_s / 1000) - noise_written;
    QByteArray bytes(int(qMax<qint64>(0, due)), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    const ssize_t sent = ::write(pty.master, bytes.constData(), size_t(bytes.size()));
    noise_written += qMax<qint64>(0, sent);
    last_write_ns = clock.nsecsElapsed();
}

qint64 Simulator::line_free_at() const
{
    return last_write_ns + frame_time_ns;
}

// A temperature frame takes its number as it goes out, so that a frame still
// waiting when the simulator stops leaves no gap in the numbers; one cut off by
// a full line keeps its number, since part of it reached the daemon.
bool Simulator::write_to_line(Message status)
{
    const bool temperatures = status.type == temperature_status;
    if (temperatures && settings.number_frames_from >= 0)
        status.temp_tec4 = float(next_frame_number);
    const QByteArray frame = status_frame(status);
    const ssize_t sent = ::write(pty.master, frame.constData(), size_t(frame.size()));
    last_write_ns = clock.nsecsElapsed();
    if (temperatures && sent > 0 && settings.number_frames_from >= 0)
        ++next_frame_number;
    const bool whole = sent == frame.size();
    if (temperatures && whole)
        ++written;
    return whole;
}

void Simulator::queue_frame(const Message &status)
{
    if (outgoing.size() >= max_waiting_frames)
        outgoing.pop_front();
    outgoing.push_back(status);
}

void Simulator::write_next_frame()
{
    int unread = 0;
    if (outgoing.empty() || noise_timer.isActive() || clock.nsecsElapsed() < line_free_at()
        || (::ioctl(pty.slave, FIONREAD, &unread) == 0 && unread > 0))
        return;
    if (write_to_line(outgoing.front()))
        outgoing.pop_front();
}

#include "fault_script.h"

#include <QTimer>

#include <cstdio>

namespace {

// A picture at least this large is the one a drop waits for, to close in its middle.
constexpr qint64 large_picture_bytes = 10 * 1024 * 1024;
// A drop in the middle of a request sends this much of it: its prefix and part of its fields.
constexpr int cut_request_bytes = 40;
// A command's answer comes back within this long, or not at all (the UART
// away, the answer merged into another frame's delivery).
constexpr int answer_due_ms = 1000;
// What waited through the PC's silence (seconds of frames, the pictures taken
// meanwhile) has come in within this long of its end, or the UART is away
// and no answer tells.
constexpr int catch_up_ms = 10000;

} // namespace

void trace(const QElapsedTimer &clock, const QString &event)
{
    if (!qEnvironmentVariableIsEmpty("PELLUCAM_SOAK_TRACE"))
        std::fprintf(stderr, "%8.3f %s\n", clock.elapsed() / 1000.0, qPrintable(event));
}

Fault_Script::Fault_Script(const Fault_Pace &pace, const Parties &with)
    : pace(pace)
    , parties(with)
{
    connect(&parties.pc, &Scripted_Pc::dropping, this, [this] {
        trace(parties.clock, QStringLiteral("closing"));
        parties.timeline.pc_dropped(now());
    });
    connect(&parties.pc, &Scripted_Pc::accepted_connection, this,
            [this] { trace(parties.clock, QStringLiteral("accepted")); });
}

void Fault_Script::every(int ms, std::function<void()> what)
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, std::move(what));
    timer->start(ms);
}

void Fault_Script::later(int ms, std::function<void()> what)
{
    QTimer::singleShot(ms, this, std::move(what));
}

void Fault_Script::start()
{
    parties.uart.start();
    parties.timeline.uart_up(now());
    every(pace::command_every_ms, [this] { send_command(); });
    every(pace::picture_every_ms, [this] { ask_for_picture(); });
    every(pace.scaled(pace::pc_drop_every_ms), [this] { drop_pc(); });
    every(pace.scaled(pace::uart_hang_up_every_ms), [this] { hang_up_uart(); });
    every(pace.scaled(pace::pc_silence_every_ms), [this] { stop_reading(); });
    every(pace.scaled(pace::command_burst_every_ms), [this] { send_command_burst(); });
}

void Fault_Script::finish()
{
    finishing = true;
    parties.pc.read_again();
}

void Fault_Script::send_command()
{
    if (may_send())
        parties.pc.send(parties.commands.next(now()));
}

// Thousands of set-points at once, far more than the line carries in the
// daemon's bound: the last of them must reach the microcontroller.
void Fault_Script::send_command_burst()
{
    if (!may_send())
        return;
    trace(parties.clock, QStringLiteral("command burst"));
    parties.timeline.command_burst(now());
    parties.pc.send_raw(parties.commands.burst(pace::command_burst_size, now()));
}

void Fault_Script::ask_for_picture()
{
    if (may_send())
        parties.pc.send(parties.pictures.ask());
}

QString why_a_drop_waits(const Fault_Timeline &timeline, const Command_Ledger &commands, qint64 now)
{
    // The link keeps its order: once a command sent after the silence is
    // answered, what waited through it has come in.
    const qint64 read_again = timeline.read_again_at();
    if (read_again >= 0 && now - read_again < catch_up_ms && !commands.answered_since(read_again))
        return QStringLiteral("the PC catching up after its silence");
    if (commands.answer_due(now, answer_due_ms))
        return QStringLiteral("an answer due");
    if (timeline.in_noise(now))
        return QStringLiteral("noise on the line");
    if (timeline.burst_answers_streaming(now))
        return QStringLiteral("the answers to a burst of commands");
    if (timeline.unnumbered_records_streaming(now))
        return QStringLiteral("records without a number coming in");
    return QString();
}

// One fault at a time on the PC's side: a PC dropped while it does not read
// throws away what waited in its buffers, and no count of records in flight
// at the drop could tell that from a loss.
bool Fault_Script::pc_fault_under_way() const
{
    return parties.pc.silent() || parties.pc.dropped() || parties.pc.drop_pending();
}

// Each minute in turn: a plain close, a close in the middle of a request,
// a close while a large picture comes in.
void Fault_Script::drop_pc()
{
    if (!parties.pc.connected() || finishing)
        return;
    const QString wait = pc_fault_under_way() ? QStringLiteral("a fault under way")
                                              : why_a_drop_waits(parties.timeline, parties.commands, now());
    if (!wait.isEmpty()) {
        trace(parties.clock, QStringLiteral("drop waits for ") + wait);
        later(pace::fault_retry_ms, [this] { drop_pc(); });
        return;
    }
    switch (drops++ % 3) {
    case 1:
        parties.pc.send_part_and_drop(parties.pictures.ask_to_be_cut(), cut_request_bytes);
        break;
    case 2:
        parties.pc.send(parties.pictures.ask(large_mode));
        parties.pc.drop_at_a_record_over(large_picture_bytes);
        break;
    default:
        parties.pc.drop();
        break;
    }
}

void Fault_Script::stop_reading()
{
    if (!parties.pc.has_connected() || finishing)
        return;
    if (pc_fault_under_way()) {
        later(pace::fault_retry_ms, [this] { stop_reading(); });
        return;
    }
    trace(parties.clock, QStringLiteral("silent"));
    parties.pc.stop_reading();
    later(pace.scaled(pace::pc_silence_ms), [this] {
        trace(parties.clock, QStringLiteral("reading again"));
        parties.timeline.pc_reads_again(now());
        parties.pc.read_again();
    });
}

// Not while a drop is unsettled: a frame in flight at the drop would then
// look like one still unread when the UART went.
void Fault_Script::hang_up_uart()
{
    if (finishing || !parties.uart.up())
        return;
    if (parties.records.drop_unsettled()) {
        later(pace::fault_retry_ms, [this] { hang_up_uart(); });
        return;
    }
    parties.uart.stop();
    parties.timeline.uart_down(now());
    trace(parties.clock, QStringLiteral("UART hung up"));
    ++hang_ups;
    later(pace::uart_away_ms, [this] {
        if (finishing)
            return;
        parties.uart.start();
        parties.timeline.uart_up(now());
    });
}

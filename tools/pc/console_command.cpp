/*
 * Takes a console command from its settings to its exit status. link_settings() turns the options
 * into checked values, start() listens with them and starts a timer, and a connecting device stops
 * that timer and hands control to the subclass. There is one way out: finish() stores a status and
 * asks the link to close, and finished() is emitted from the link's closed signal. Once a status
 * is stored, later failures and the timer's expiry are ignored, so the first end wins.
 */
#include "console_command.h"

#include "console_output.h"
#include "tool_exit.h"

std::optional<Link_Settings> link_settings(const QCommandLineParser &parser, const Console_Options &options,
                                           QString *error)
{
    // A refused port leaves timeout empty without reading it, so error keeps the port's message
    // and the one test below covers both.
    const auto port = positive_number(parser, options.port, 65535, error);
    const auto timeout = port ? positive_number(parser, options.timeout, 86400, error) : std::nullopt;
    if (!timeout)
        return std::nullopt;
    Link_Settings settings;
    settings.port = quint16(*port);
    // At most 86400 * 1000 = 86,400,000 ms, which fits an int.
    settings.timeout_ms = *timeout * 1000;
    if (!parser.isSet(options.listen))
        return settings;
    settings.listen_name = parser.value(options.listen);
    const auto address = listen_address(settings.listen_name, error);
    if (!address)
        return std::nullopt;
    settings.address = *address;
    return settings;
}

Console_Command::Console_Command()
{
    connect(&device_wait, &Long_Timer::timeout, this, &Console_Command::give_up_on_device);
    connect(&link, &Device_Link::device_connected, this, [this] {
        device_wait.stop();
        tell(QStringLiteral("device connected from %1").arg(link.device()));
        device_connected();
    });
    connect(&link, &Device_Link::closed, this, [this] { emit finished(finish_status); });
}

int Console_Command::prepare(const QCommandLineParser &, const Console_Options &)
{
    return succeeded;
}

void Console_Command::start(const Link_Settings &link_settings)
{
    settings = link_settings;
    wait_for_device(settings.timeout_ms);
}

void Console_Command::stop()
{
    finish(failed);
}

// Where the console listens, as given and, for a name, as resolved; every
// address with the families the system gave the socket.
QString Console_Command::listen_place() const
{
    if (settings.listen_name.isEmpty()) {
        const QString families = link.families_listened_on();
        return families.isEmpty() ? QStringLiteral("all addresses") : QStringLiteral("all addresses (%1)").arg(families);
    }
    const QString resolved = settings.address.toString();
    return resolved == settings.listen_name ? resolved : QStringLiteral("%1 (%2)").arg(settings.listen_name, resolved);
}

void Console_Command::wait_for_device(qint64 wait_ms, const QString &wait_cut_by)
{
    QString error;
    if (!link.listen(settings.address, settings.port, &error)) {
        fail(QStringLiteral("cannot listen on %1 port %2: %3").arg(listen_place()).arg(settings.port).arg(error));
        return;
    }
    tell(QStringLiteral("listening on %1 port %2; waiting up to %3 s for the device")
             .arg(listen_place())
             .arg(settings.port)
             .arg(whole_seconds(wait_ms)));
    // Kept for give_up_on_device(), whose message gives the length of this wait, which need not be
    // the configured timeout.
    device_wait_ms = wait_ms;
    device_wait_cut_by = wait_cut_by;
    device_wait.start(wait_ms);
}

void Console_Command::give_up_on_device()
{
    if (finishing())
        return;
    complain(QStringLiteral("no device connected within %1 s%2").arg(whole_seconds(device_wait_ms)).arg(device_wait_cut_by),
             failed);
    device_missing();
}

void Console_Command::device_missing()
{
    finish(failed);
}

void Console_Command::fail(const QString &why)
{
    if (finishing())
        return;
    complain(why, failed);
    finish(failed);
}

void Console_Command::finish(int status)
{
    if (finishing())
        return;
    // Stored before the link is told to close, because the closed handler passes this value on.
    // From here finishing() is true, since 0 and above count as a status and -1 means none yet.
    finish_status = status;
    device_wait.stop();
    link.close_in_order();
}

// pellucam-pc: plays the control PC for a pellucam device. It listens, waits
// for the device to connect, and then does one thing: monitor the telemetry,
// send one command to the microcontroller and show its answer, or take a
// picture.

#include "1_ground/runtime_folder.h"
#include "capture.h"
#include "console_options.h"
#include "monitor.h"
#include "stop_signal.h"
#include "tool_command_line.h"
#include "tool_exit.h"
#include "uc_exchange.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <memory>

namespace {

// The command its words name, or nothing, with why.
std::unique_ptr<Console_Command> command_for(const QStringList &words, QString *error)
{
    const QString name = words.first();
    if (name == QLatin1String("monitor") || name == QLatin1String("capture")) {
        if (words.size() > 1) {
            *error = QStringLiteral("%1 takes no arguments besides its options: %2")
                         .arg(name, words.mid(1).join(QLatin1Char(' ')));
            return nullptr;
        }
        if (name == QLatin1String("monitor"))
            return std::make_unique<Monitor>();
        return std::make_unique<Capture>();
    }
    const auto record = command_record(words, error);
    if (!record)
        return nullptr;
    return std::make_unique<Uc_Exchange>(*uc_command_named(name), *record);
}

} // namespace

int main(int argc, char **argv)
{
    // It never opens a window; drawing the plot needs fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    give_the_toolkit_a_runtime_folder();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("pellucam-pc"));
    QGuiApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));
    const Stop_Signal stop;

    QCommandLineParser parser;
    parser.setApplicationDescription(console_help());
    add_help_and_version(parser);
    const Console_Options options;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do, see above."));
    if (const auto refusal = parse_arguments(
            parser, protect_negative_numbers(QCoreApplication::arguments(), options.names_with_values())))
        return *refusal;
    QStringList words;
    for (const QString &word : parser.positionalArguments())
        words.append(unprotected(word));
    if (words.isEmpty())
        return complain(QStringLiteral("no command given; see --help"), refused);

    QString error;
    const auto link = link_settings(parser, options, &error);
    if (!link)
        return complain(error, refused);
    if (!options_apply_to(words.first(), parser, options, &error))
        return complain(error, refused);
    const std::unique_ptr<Console_Command> command = command_for(words, &error);
    if (!command)
        return complain(error, refused);
    const int refusal = command->prepare(parser, options);
    if (refusal != succeeded)
        return refusal;

    QObject::connect(&stop, &Stop_Signal::received, command.get(), &Console_Command::stop);
    // Delivered by the event loop, so that a command that ends at once still ends it.
    QObject::connect(command.get(), &Console_Command::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    command->start(*link);
    return stop.exit_status(app.exec());
}

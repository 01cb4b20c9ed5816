#include "tool_command_line.h"

#include "tool_exit.h"

#include <QCommandLineParser>

namespace {

// Help as other programs take it; Qt takes -? on Windows only.
const QString question_mark = QStringLiteral("?");

} // namespace

void add_help_and_version(QCommandLineParser &parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption question({question_mark}, QStringLiteral("Displays help on commandline options."));
    question.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(question);
}

std::optional<int> parse_arguments(QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.parse(arguments))
        return complain(usage_error(parser), refused);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(question_mark))
        parser.showHelp(succeeded);
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    // The option Qt adds beside --help: only Qt's own handling prints the
    // toolkit's options with the help, and then ends the program with 0.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
#endif
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    return std::nullopt;
}

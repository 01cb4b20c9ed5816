#ifndef PELLUCAM_TOOL_COMMAND_LINE_H
#define PELLUCAM_TOOL_COMMAND_LINE_H

#include <QStringList>

#include <optional>

class QCommandLineParser;

// The questions every tool answers instead of working: -h, --help, -? and
// --help-all for help, -v and --version. Added first, so that help lists them
// first.
void add_help_and_version(QCommandLineParser &parser);

// Parses the arguments. A question is answered and the program ends with 0
// there; a usage error is said, and its exit status returned; nothing when
// the program may go on.
std::optional<int> parse_arguments(QCommandLineParser &parser, const QStringList &arguments);

#endif

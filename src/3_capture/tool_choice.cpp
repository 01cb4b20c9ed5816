/*
 * Settles which capture tool is used and builds the object that runs it. A choice is checked by
 * is_capture_tool_choice() first, then chosen_capture_tool() turns it into a program's name, and
 * make_capture_tool() picks the class by that name.
 */
#include "3_capture/tool_choice.h"

#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"

#include <QDebug>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>

namespace {

const char automatic[] = "auto";

} // namespace

bool is_capture_tool_choice(const QString &choice)
{
    return choice == QLatin1String(automatic)
           || std::any_of(std::begin(capture_tool_names), std::end(capture_tool_names),
                          [&choice](const char *tool) { return choice == QLatin1String(tool); });
}

QString chosen_capture_tool(const QString &choice)
{
    // A tool named outright is taken without a look at PATH.
    if (choice != QLatin1String(automatic))
        return choice;
    for (const char *program : capture_tool_names) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            qInfo() << "nastroj pro snimky zvolen:" << program;
            return QString::fromLatin1(program);
        }
    }
    qWarning() << "zadny nastroj pro snimky neni v PATH, zkusi se" << legacy_tool_name;
    // The caller gets a name even when nothing was found, so a tool object can still be made.
    return QString::fromLatin1(legacy_tool_name);
}

int longest_capture_time_limit_ms(const Message &request, int allowance_ms)
{
    return qMax(legacy_capture_time_limit_ms(request, allowance_ms), rpicam_capture_time_limit_ms(request, allowance_ms));
}

Capture_Tool *make_capture_tool(const QString &choice, int allowance_ms, QObject *parent)
{
    const QString program = chosen_capture_tool(choice);
    if (program == QLatin1String(legacy_tool_name))
        return new Legacy_Tool(allowance_ms, parent);
    // Every name but raspiyuv ends up here, so the choice must have been checked before.
    return new Rpicam_Tool(program, allowance_ms, parent);
}

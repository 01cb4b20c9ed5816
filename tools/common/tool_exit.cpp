#include "tool_exit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

int complain(const QString &message, int status)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    return status;
}

QString usage_error(const QCommandLineParser &parser)
{
    return parser.errorText().remove(QRegularExpression(QStringLiteral("\\.$"))) + QStringLiteral("; see --help");
}

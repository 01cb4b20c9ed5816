#ifndef PELLUCAM_CONSOLE_OPTIONS_H
#define PELLUCAM_CONSOLE_OPTIONS_H

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The console's options, those of every command and those of one.
struct Console_Options
{
    Console_Options();

    QCommandLineOption listen;
    QCommandLineOption port;
    QCommandLineOption timeout;
    QCommandLineOption count;
    QCommandLineOption seconds;
    QCommandLineOption csv;
    QCommandLineOption plot;
    QCommandLineOption send;
    QCommandLineOption send_after;
    QCommandLineOption red_gain;
    QCommandLineOption blue_gain;
    QCommandLineOption shutter;
    QCommandLineOption analog_gain;
    QCommandLineOption digital_gain;
    QCommandLineOption contrast;
    QCommandLineOption saturation;
    QCommandLineOption mode;
    QCommandLineOption hflip;
    QCommandLineOption vflip;
    QCommandLineOption width;
    QCommandLineOption height;
    QCommandLineOption raw;
    QCommandLineOption verbose;
    QCommandLineOption picture;

    QList<QCommandLineOption> all() const;
    QList<QCommandLineOption> for_monitor() const;
    QList<QCommandLineOption> for_capture() const;
    QStringList names_with_values() const;
};

// What the console does, its commands and exit statuses, for --help.
QString console_help();

// An option of another command is a mistake, not something to pass over.
bool options_apply_to(const QString &command, const QCommandLineParser &parser, const Console_Options &options,
                      QString *error);

// An option's whole number from 1 to high; nothing, with why, otherwise.
std::optional<int> positive_number(const QCommandLineParser &parser, const QCommandLineOption &option, int high,
                                   QString *error);

// The command line's arguments with negative numbers ("-5.5") that are not an
// option's value kept from being read as options, and the one such argument
// given back as it was.
QStringList protect_negative_numbers(const QStringList &arguments, const QStringList &options_with_values);
QString unprotected(const QString &argument);

#endif

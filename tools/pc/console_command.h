#ifndef PELLUCAM_CONSOLE_COMMAND_H
#define PELLUCAM_CONSOLE_COMMAND_H

#include "console_options.h"
#include "device_link.h"
#include "long_timer.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

// Where the console listens and how long it waits, as every command has it.
struct Link_Settings
{
    QString listen_name; // as given; empty for every address, of both families where the system has both
    QHostAddress address = QHostAddress::Any;
    quint16 port = 0;
    int timeout_ms = 0;
};

// The settings of the options every command has; nothing, with why, for a
// value out of range or a --listen that does not resolve.
std::optional<Link_Settings> link_settings(const QCommandLineParser &parser, const Console_Options &options,
                                           QString *error);

// One thing the console does with the device: each command waits for the
// device alike and ends the connection alike, in order, before it finishes.
class Console_Command : public QObject
{
    Q_OBJECT
public:
    // Checks the command's own options before anything starts; a refusal or
    // a failure is said, and its exit status returned.
    virtual int prepare(const QCommandLineParser &parser, const Console_Options &options);
    void start(const Link_Settings &settings);
    // Ctrl-C or SIGTERM: the command ends without a word.
    virtual void stop();

signals:
    // Once, when the connection has ended.
    void finished(int status);

protected:
    Console_Command();

    // Listens and waits up to wait_ms for the device; when none comes, says
    // so, with what cut the wait short if something did.
    void wait_for_device(qint64 wait_ms, const QString &wait_cut_by = QString());
    bool waiting_for_device() const { return device_wait.is_active(); }
    virtual void device_connected() = 0;
    // After the console has said that none came.
    virtual void device_missing();

    // Closes the connection in order, then finishes; only the first status counts.
    void finish(int status);
    // Says why, and finishes with 1; after a stop or another end, says nothing.
    void fail(const QString &why);
    bool finishing() const { return finish_status >= 0; }

    Device_Link link;
    Link_Settings settings;

private:
    QString listen_place() const;
    void give_up_on_device();

    Long_Timer device_wait;
    qint64 device_wait_ms = 0;
    QString device_wait_cut_by;
    int finish_status = -1;
};

#endif

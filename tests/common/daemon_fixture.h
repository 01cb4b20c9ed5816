#ifndef PELLUCAM_TEST_DAEMON_FIXTURE_H
#define PELLUCAM_TEST_DAEMON_FIXTURE_H

// The real daemon as a process, between a fake PC on loopback, a
// pseudo-terminal playing the microcontroller and the stand-in capture tool
// on PATH, in a working directory of its own. For the tests that start the
// built programs (their build names PELLUCAM_BINARY and STANDIN_DIR).

#include "3_uart_link/frame_codec.h"
#include "child_process.h"
#include "fake_pc.h"
#include "picture_request.h"
#include "pseudo_terminal.h"
#include "record_of_type.h"
#include "standins.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

inline constexpr int start_ms = 15000;
inline constexpr int reply_ms = 15000;

// Every picture is the full frame of the stand-in's camera: unless
// PELLUCAM_CAMERA names another, the 8-megapixel one, in raspiyuv's layout
// (rows padded to 3296 pixels, three bytes each).
inline constexpr int default_picture_width = 3280, default_picture_height = 2464;
inline constexpr qint64 default_picture_bytes = 3LL * 3296 * 2464;

// As on the board: no display, no platform chosen; the stand-in tool on PATH,
// quick unless extra asks for its real time.
inline QStringList daemon_environment(const QStringList &extra = {})
{
    return QStringList{QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                       "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", quick_standins()}
           + extra;
}

inline Message picture_request(quint32 exposure_time)
{
    Message m = Picture_Request().mode(7).white_balance(384, 300).gains(2, 1).contrast(-3).saturation(4)
                    .shutter_us(exposure_time).hflip();
    m.temp_tec1 = 7.5f;
    return m;
}

struct Daemon
{
    Fake_Pc pc;
    Pseudo_Terminal uart;
    QTemporaryDir workdir;
    Child_Process process;
    bool uart_opened = true;

    // A serial device named absent_serial_device in the working directory
    // stands for one that is not there yet.
    explicit Daemon(const QStringList &environment = {}, const QStringList &arguments = {},
                    const QString &absent_serial_device = QString())
    {
        const QString serial = absent_serial_device.isEmpty() ? uart.slave_path()
                                                              : workdir.filePath(absent_serial_device);
        process.start({QStringLiteral(PELLUCAM_BINARY),
                       QStringList{"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()),
                                   "--serial-device", serial}
                           + arguments,
                       daemon_environment(environment),
                       workdir.path(),
                       workdir.filePath(QStringLiteral("pellucam.log"))});
        // The two links open independently: a test that uses the UART waits
        // for it as well as for the PC.
        if (pc.accept(start_ms) && absent_serial_device.isEmpty())
            uart_opened = QTest::qWaitFor([this] { return log().contains(QStringLiteral("seriovy port otevren")); },
                                          start_ms);
        if (!started())
            qWarning().noquote() << "the daemon is not up with both links; its log:\n" + log();
    }

    // Connected to the PC, and with the UART open when it was there to open.
    bool started() const { return pc.connection() != nullptr && uart_opened; }

    QString log() const { return file_text(workdir.filePath(QStringLiteral("pellucam.log"))); }

    // True when the reply carries a picture of this size. Otherwise the log,
    // which tells why a capture failed, is shown as a warning: a failure's own
    // text is cut at 1 KB.
    bool has_picture(const Message &reply, qint64 bytes) const
    {
        if (reply.data.size() == bytes)
            return true;
        qWarning().noquote() << QStringLiteral("picture %1 came with %2 bytes, not %3; the daemon's log:\n%4")
                                    .arg(reply.exposure_time)
                                    .arg(reply.data.size())
                                    .arg(bytes)
                                    .arg(log());
        return false;
    }

    QByteArray file(const QString &name) const
    {
        QFile file(workdir.filePath(name));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // The next record of the given type; records of other types are passed over.
    bool receive_type(quint8 type, Message *record, QList<int> *passed_over = nullptr, int timeout_ms = reply_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeout_ms) {
            if (!pc.receive(record, int(timeout_ms - waited.elapsed())))
                return false;
            if (record->type == type)
                return true;
            if (passed_over)
                passed_over->append(record->type);
        }
        return false;
    }

    // Processes other than the daemon working in its directory that take a
    // still: the capture tool and its shell. rpicam-still's camera listing,
    // which comes and goes beside them, is left out, and so is a child the
    // daemon has forked that has not yet become its program (it still reads
    // as the daemon), which may be the listing's: a wait for these to appear
    // or to end sees the still's only.
    QList<qint64> tool_processes() const
    {
        QList<qint64> found;
        const QString directory = QFileInfo(workdir.path()).canonicalFilePath();
        // Every word, not only the first (Qt 5's text from bytes ends at the first NUL).
        const auto command_of = [](qint64 pid) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        };
        const QByteArray daemon_command = command_of(process.pid());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || pid == process.pid()
                || QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() != directory)
                continue;
            const QByteArray command = command_of(pid);
            if (command != daemon_command && !command.contains("--list-cameras"))
                found.append(pid);
        }
        return found;
    }
};

inline QByteArray status(quint8 type)
{
    return status_frame(record_of_type(type));
}

// Environment for a daemon whose memory a test measures: the sanitizer's
// quarantine would keep freed pictures resident.
inline QString without_quarantine()
{
    return QStringLiteral("ASAN_OPTIONS=%1:quarantine_size_mb=0").arg(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS")));
}

} // namespace

#endif

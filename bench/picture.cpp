// The picture reply: request to last byte at the PC, less the capture tool's
// own time, against a process of its own that reads the same file and sends
// it, length-prefixed, to the same receiver.
//
// The capture tool here only copies a prepared picture (through the same
// shell the daemon uses), so that its own time is small and steady; it is
// timed alone, run just as the daemon runs it, and its median subtracted.
// Then each stand-in at its real time for a 1 s shutter: the reply less the
// stand-in's own time alone is the daemon's share of a long exposure. Their
// folders are in memory where there is a memory file system: a 24 MB file
// written to the disk after seconds of idle takes tens of milliseconds more
// or less from run to run, more than the share.

#include "bench_common.h"

#include "2_record/message.h"
#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/sensor_modes.h"
#include "picture_request.h"
#include "pty_pair.h"
#include "standin_timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int runs = 7;
constexpr int reply_limit_ms = 60000;

// Each stand-in at its real time: fewer runs, of seconds each (raspiyuv's 1 s
// shutter takes 8 s), and the daemon's share against its aim.
constexpr int real_time_runs = 5;
constexpr quint32 long_exposure_us = 1000000;
constexpr double daemon_share_aim_ms = 50;
const char real_time_camera[] = "imx219";
bool memory_folders()
{
    return QDir(QStringLiteral("/dev/shm")).exists();
}

QString folder_template()
{
    return (memory_folders() ? QStringLiteral("/dev/shm") : QDir::tempPath()) + QStringLiteral("/pellucam-bench-XXXXXX");
}

// The pictures measured: the full frames of the 8- and 12-megapixel cameras
// as the stand-in draws them, and two smaller ones of bytes only (no camera
// has them; the daemon moves bytes and does not look at them).
struct Picture_Case
{
    int width;
    int height;
    const char *camera; // for PELLUCAM_CAMERA, or nullptr for bytes only
};
const Picture_Case cases[] = {{1296, 972, nullptr}, {1920, 1080, nullptr}, {3280, 2464, "imx219"}, {4056, 3040, "imx477"}};

Message request_for(quint32 exposure_time = 10000)
{
    return Picture_Request().mode(2).white_balance(384, 300).shutter_us(exposure_time).gains(1, 1);
}

qint64 picture_bytes(const Picture_Case &picture)
{
    return padded_picture_bytes(picture.width, picture.height);
}

// Runs a command through /bin/sh as the daemon runs its capture tool; its time in ms.
double shell_ms(const QByteArray &command, const QString &directory, const QStringList &environment)
{
    std::vector<QByteArray> strings;
    for (const QString &entry : environment)
        strings.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray line = "cd '" + directory.toLocal8Bit() + "' && " + command;
    char shell[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {shell, dash_c, line.data(), nullptr};
    pid_t child = -1;
    const int64_t start = now_ns();
    if (posix_spawn(&child, shell, nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (now_ns() - start) / 1e6 : -1;
}

// This process's environment with NAME=VALUE changes; a PATH goes in front.
QStringList environment_with(const QStringList &changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : changes) {
        const QString name = change.section(QLatin1Char('='), 0, 0);
        const QString value = change.section(QLatin1Char('='), 1);
        environment.insert(name, name == QLatin1String("PATH") ? value + QLatin1Char(':') + environment.value(name) : value);
    }
    return environment.toStringList();
}

// A capture tool that copies the prepared picture, which the real stand-in
// made once.
class Copy_Standin
{
public:
    Copy_Standin(const Programs &programs, const Picture_Case &picture)
        : prepared(directory.filePath(QStringLiteral("prepared.rgb")))
    {
        QDir(directory.path()).mkdir(QStringLiteral("bin"));
        const QByteArray what = picture.camera ? "PELLUCAM_CAMERA=" + QByteArray(picture.camera)
                                               : "PELLUCAM_RASPIYUV_BYTES=" + QByteArray::number(picture_bytes(picture));
        const QByteArray make = "PATH='" + programs.standin_dir.toLocal8Bit() + "':\"$PATH\" " + what + " "
                                + capture_command(request_for()).toLatin1() + " && mv output.rgb prepared.rgb";
        shell_ms(make, directory.path(), environment_with({}));
        QFile script(bin_directory() + QStringLiteral("/raspiyuv"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec cp \"$PELLUCAM_BENCH_PICTURE\" output.rgb\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }

    QString bin_directory() const { return directory.filePath(QStringLiteral("bin")); }
    QString picture() const { return prepared; }
    QStringList environment() const
    {
        return {QStringLiteral("PATH=") + bin_directory(), QStringLiteral("PELLUCAM_BENCH_PICTURE=") + prepared};
    }

    // Alone, as the daemon runs it: the shell, the copy, in a directory of its own.
    double alone_ms() const
    {
        QDir(scratch.path()).remove(QStringLiteral("output.rgb"));
        return shell_ms(capture_command(request_for()).toLatin1(), scratch.path(), environment_with(environment()));
    }

private:
    QTemporaryDir directory;
    QTemporaryDir scratch;
    QString prepared;
};

bool read_record(int connection, std::vector<char> *into)
{
    char prefix[4];
    if (!read_exactly(connection, prefix, 4, reply_limit_ms))
        return false;
    into->resize(size_frombytes(QByteArray::fromRawData(prefix, 4)));
    return read_exactly(connection, into->data(), into->size(), reply_limit_ms);
}

// The floor: its own process, connected to the receiver, that reads the
// file whole and sends it behind its length whenever the receiver asks.
class Plain_Sender
{
public:
    explicit Plain_Sender(const QString &file)
    {
        const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
        QByteArray port = QByteArray::number(listener.port());
        QByteArray name = file.toLocal8Bit();
        char mode[] = "plain-sender";
        char *argv[] = {const_cast<char *>(self.constData()), mode, port.data(), name.data(), nullptr};
        posix_spawn(&child, self.constData(), nullptr, nullptr, argv, environ);
        connection = listener.accept(15000);
    }
    ~Plain_Sender()
    {
        ::close(connection);
        int status = 0;
        waitpid(child, &status, 0);
    }

    double send_ms()
    {
        const int64_t start = now_ns();
        if (::write(connection, "g", 1) != 1 || !read_record(connection, &received))
            return -1;
        return (now_ns() - start) / 1e6;
    }

private:
    Listener listener;
    pid_t child = -1;
    int connection = -1;
    std::vector<char> received;
};

// The daemon with a loopback PC and a silent UART, its memory at idle noted.
class Picture_Daemon
{
public:
    Picture_Daemon(const Programs &programs, const QStringList &environment, const QStringList &arguments = {},
                   const QString &folder_template = QDir::tempPath() + QStringLiteral("/pellucam-bench-XXXXXX"))
        : workdir(folder_template)
    {
        uart.open();
        daemon = std::make_unique<Daemon_Process>(programs, pc.port(), uart.slave_path, false, workdir.path(),
                                                  environment, arguments);
        connection = pc.accept(15000);
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        usleep(300000);
        idle = daemon->resident_bytes();
    }
    ~Picture_Daemon() { ::close(connection); }

    bool connected() const { return connection >= 0; }
    double peak_above_idle_bytes() const { return double(daemon->peak_resident_bytes() - idle); }

    // From the request's first byte out to the reply's last byte in.
    double reply_ms(const Message &request = request_for())
    {
        const QByteArray encoded = struct_toarray(request);
        const QByteArray framed = size_tobytes(quint32(encoded.size())) + encoded;
        const int64_t start = now_ns();
        if (::write(connection, framed.constData(), size_t(framed.size())) != framed.size()
            || !read_record(connection, &reply))
            return -1;
        return (now_ns() - start) / 1e6;
    }

private:
    Pty_Pair uart;
    Listener pc;
    QTemporaryDir workdir;
    std::unique_ptr<Daemon_Process> daemon;
    int connection = -1;
    qint64 idle = 0;
    std::vector<char> reply;
};

// The command line the daemon builds for the request: rpicam-still's from
// the camera its own listing names. Empty when there is none.
QByteArray daemon_command(const QString &tool, const Message &request, const QString &directory,
                          const QStringList &environment)
{
    if (tool == QLatin1String(legacy_tool_name))
        return capture_command(request).toLatin1();
    shell_ms(tool.toLatin1() + " --list-cameras > list", directory, environment);
    QFile list(directory + QStringLiteral("/list"));
    list.open(QIODevice::ReadOnly);
    const std::optional<Listed_Camera> camera = parse_camera_listing(list.readAll());
    return camera ? rpicam_command(tool, request, *camera).toLatin1() : QByteArray();
}

// Each stand-in at its real time for a long exposure, beside the same
// stand-in run alone as the daemon runs it, in turn run by run.
std::vector<Table_Row> real_time_benchmark(const Programs &programs)
{
    std::vector<Table_Row> rows;
    const Message request = request_for(long_exposure_us);
    for (const char *name : {legacy_tool_name, "rpicam-still"}) {
        const QString tool = QLatin1String(name);
        const QString directory =
            tool == QLatin1String(legacy_tool_name) ? programs.standin_dir : programs.rpicam_standin_dir;
        const QStringList changes{QStringLiteral("PATH=") + directory,
                                  QStringLiteral("%1=1").arg(QLatin1String(standin_time_scale_variable)),
                                  QStringLiteral("PELLUCAM_CAMERA=") + QLatin1String(real_time_camera)};
        const QStringList environment = environment_with(changes);
        QTemporaryDir scratch(folder_template());
        const QByteArray command = daemon_command(tool, request, scratch.path(), environment);
        Picture_Daemon daemon(programs, changes, {QStringLiteral("--capture-tool"), tool}, folder_template());
        if (command.isEmpty() || !daemon.connected())
            continue;
        std::vector<double> alone, shares;
        for (int run = 0; run < real_time_runs; ++run) {
            // As the daemon runs it: no file of an earlier run there.
            QDir(scratch.path()).remove(QLatin1String(picture_file_name));
            QDir(scratch.path()).remove(QLatin1String(unpadded_picture_file_name));
            alone.push_back(shell_ms(command, scratch.path(), environment));
            shares.push_back(daemon.reply_ms(request));
        }
        const Spread tool_alone = spread_of(alone);
        for (double &share : shares)
            share -= tool_alone.median;
        const Spread share = spread_of(shares);
        const Camera_Model &camera = *camera_model(real_time_camera);
        rows.push_back({QStringLiteral("picture, %1x%2, %3 at its real time, %4 s shutter%5")
                            .arg(camera.width).arg(camera.height).arg(tool).arg(long_exposure_us / 1e6)
                            .arg(memory_folders() ? QStringLiteral(", in memory") : QString()),
                        QStringLiteral("reply less the tool's own %1 (%2-%3) ms, ms")
                            .arg(show(tool_alone.median, 0), show(tool_alone.low, 0), show(tool_alone.high, 0)),
                        show(share, 1), QString(), QString(), QStringLiteral("<= %1 ms").arg(daemon_share_aim_ms),
                        verdict(share.median, daemon_share_aim_ms)});
    }
    return rows;
}

} // namespace

int plain_sender_main(int port, const QString &file)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const QByteArray name = QFile::encodeName(file);
    char go;
    while (::read(connection, &go, 1) == 1) {
        const int fd = ::open(name.constData(), O_RDONLY);
        struct stat status {};
        fstat(fd, &status);
        std::vector<char> bytes(size_t(status.st_size) + 4);
        const QByteArray prefix = size_tobytes(quint32(status.st_size));
        std::copy(prefix.begin(), prefix.end(), bytes.begin());
        for (size_t done = 4; done < bytes.size();) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(connection, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0)
                return 1;
            sent += size_t(n);
        }
    }
    return 0;
}

std::vector<Table_Row> picture_benchmark(const Programs &programs)
{
    std::vector<Table_Row> rows;
    for (const Picture_Case &picture : cases) {
        const double megabytes = picture_bytes(picture) / 1e6;
        const QString part = QStringLiteral("picture, %1x%2, %3 MB, log off")
                                 .arg(picture.width).arg(picture.height).arg(show(megabytes, 1));
        const Copy_Standin standin(programs, picture);
        Picture_Daemon daemon(programs, standin.environment());
        Plain_Sender floor(standin.picture());
        if (!daemon.connected())
            continue;
        // The three are measured in turn, run by run, so that the machine's
        // ups and downs fall on all of them alike.
        std::vector<double> alone, replies, floors;
        for (int run = 0; run < runs; ++run) {
            alone.push_back(standin.alone_ms());
            replies.push_back(daemon.reply_ms());
            floors.push_back(floor.send_ms());
        }
        const double tool_ms = median(alone);
        std::vector<double> overheads;
        for (double reply : replies)
            overheads.push_back(reply - tool_ms);
        const Spread overhead = spread_of(overheads), plain = spread_of(floors);
        const double limit = megabytes > 20 ? 1.2 : 1.5;
        const double ratio = overhead.median / plain.median;
        rows.push_back({part,
                        QStringLiteral("reply less the tool's %1 (%2-%3) ms, ms")
                            .arg(show(tool_ms, 1), show(spread_of(alone).low, 1), show(spread_of(alone).high, 1)),
                        show(overhead, 1), show(plain, 1), show(ratio, 2), QStringLiteral("<= %1").arg(limit),
                        verdict(ratio, limit)});
        const double memory = daemon.peak_above_idle_bytes() / (megabytes * 1e6);
        rows.push_back({part, QStringLiteral("peak memory above idle, x picture"), show(memory, 2), QString(), QString(),
                        QStringLiteral("<= 1.2"), verdict(memory, 1.2)});
    }
    const std::vector<Table_Row> real_time = real_time_benchmark(programs);
    rows.insert(rows.end(), real_time.begin(), real_time.end());
    return rows;
}

#include "bench_common.h"

#include "process_usage.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

Spread spread_of(const std::vector<double> &values)
{
    if (values.empty())
        return {};
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

QString show(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString show(const Spread &spread, int decimals)
{
    return QStringLiteral("%1 (%2-%3)").arg(show(spread.median, decimals), show(spread.low, decimals),
                                             show(spread.high, decimals));
}

QString verdict(double ratio, double limit)
{
    return ratio <= limit ? QStringLiteral("yes") : QStringLiteral("no");
}

Listener::Listener()
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    listening_port = ntohs(address.sin_port);
}

Listener::~Listener()
{
    ::close(fd);
}

int Listener::accept(int timeout_ms)
{
    pollfd ready {fd, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0)
        return -1;
    return ::accept(fd, nullptr, nullptr);
}

bool read_exactly(int fd, char *into, size_t count, int timeout_ms)
{
    size_t done = 0;
    while (done < count) {
        pollfd ready {fd, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0)
            return false;
        const ssize_t n = ::read(fd, into + done, count - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

Daemon_Process::Daemon_Process(const Programs &programs, int pc_port, const QString &serial_device,
                               bool debug_log, const QString &workdir, const QStringList &extra_environment,
                               const QStringList &extra_arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), programs.standin_dir + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")));
    for (const QString &entry : extra_environment) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString value = entry.section(QLatin1Char('='), 1);
        environment.insert(name, name == QLatin1String("PATH") ? value + QLatin1Char(':') + environment.value(name) : value);
    }
    environment.remove(QStringLiteral("DISPLAY"));
    // The toolkit's logging rules switch the debug log off.
    if (!debug_log)
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workdir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(workdir + QStringLiteral("/pellucam.log"));
    process.start(programs.daemon, QStringList{QStringLiteral("--pc-address"), QStringLiteral("127.0.0.1"),
                                               QStringLiteral("--pc-port"), QString::number(pc_port),
                                               QStringLiteral("--serial-device"), serial_device}
                                       + extra_arguments);
    process.waitForStarted(10000);
}

Daemon_Process::~Daemon_Process()
{
    process.kill();
    process.waitForFinished(5000);
}

double Daemon_Process::cpu_seconds() const
{
    return process_cpu_seconds(pid());
}

qint64 Daemon_Process::resident_bytes() const
{
    return process_resident_bytes(pid());
}

qint64 Daemon_Process::peak_resident_bytes() const
{
    return process_peak_resident_bytes(pid());
}

void print_table(const std::vector<Table_Row> &rows)
{
    const Table_Row header{QStringLiteral("part"), QStringLiteral("figure"), QStringLiteral("pellucam, median (min-max)"),
                           QStringLiteral("floor, median (min-max)"), QStringLiteral("ratio"), QStringLiteral("target"),
                           QStringLiteral("met")};
    std::vector<Table_Row> all{header};
    all.insert(all.end(), rows.begin(), rows.end());
    constexpr int columns = 7;
    int widths[columns] = {};
    const auto cells_of = [](const Table_Row &row) {
        return std::vector<QString>{row.section, row.figure, row.daemon, row.floor, row.ratio, row.target, row.met};
    };
    for (const Table_Row &row : all) {
        const std::vector<QString> cells = cells_of(row);
        for (int i = 0; i < columns; ++i)
            widths[i] = std::max(widths[i], int(cells[size_t(i)].size()));
    }
    for (size_t r = 0; r < all.size(); ++r) {
        const std::vector<QString> cells = cells_of(all[r]);
        QString line = QStringLiteral("|");
        for (int i = 0; i < columns; ++i)
            line += QLatin1Char(' ') + cells[size_t(i)].leftJustified(widths[i]) + QStringLiteral(" |");
        std::printf("%s\n", qPrintable(line));
        if (r == 0) {
            QString rule = QStringLiteral("|");
            for (int width : widths)
                rule += QString(width + 2, QLatin1Char('-')) + QLatin1Char('|');
            std::printf("%s\n", qPrintable(rule));
        }
    }
    std::fflush(stdout);
}

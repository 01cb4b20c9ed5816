#ifndef PELLUCAM_BENCH_COMMON_H
#define PELLUCAM_BENCH_COMMON_H

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <vector>

// Where the programs under measurement are, as the build tells it.
struct Programs
{
    QString daemon;
    QString standin_dir;
    QString rpicam_standin_dir;
};

inline int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);

// A figure over its runs: the median, and the lowest and highest run.
struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};
Spread spread_of(const std::vector<double> &values);
// "12.3 (11.9-13.0)"
QString show(const Spread &spread, int decimals);
QString show(double value, int decimals);
// Whether a ratio meets its target "<= limit", for the table.
QString verdict(double ratio, double limit);

// A loopback listener on a port the system picks; accept() blocks.
class Listener
{
public:
    Listener();
    ~Listener();
    int port() const { return listening_port; }
    int accept(int timeout_ms);

private:
    int fd = -1;
    int listening_port = 0;
};

// Reads exactly count bytes from a socket; false on time-out or close.
bool read_exactly(int fd, char *into, size_t count, int timeout_ms);

// The daemon against a loopback PC and a serial device, stopped by its pid.
class Daemon_Process
{
public:
    // extra_environment: NAME=VALUE pairs; a PATH there goes in front of the stand-in's.
    Daemon_Process(const Programs &programs, int pc_port, const QString &serial_device, bool debug_log,
                   const QString &workdir, const QStringList &extra_environment = {},
                   const QStringList &extra_arguments = {});
    ~Daemon_Process();
    qint64 pid() const { return process.processId(); }
    // User and system CPU seconds so far.
    double cpu_seconds() const;
    // Resident and peak resident memory in bytes.
    qint64 resident_bytes() const;
    qint64 peak_resident_bytes() const;

private:
    QProcess process;
};

struct Table_Row
{
    QString section;
    QString figure;
    QString daemon;
    QString floor;
    QString ratio;
    QString target;
    QString met;
};

void print_table(const std::vector<Table_Row> &rows);

std::vector<Table_Row> relay_benchmark(const Programs &programs);
std::vector<Table_Row> picture_benchmark(const Programs &programs);
std::vector<Table_Row> codec_benchmark();

// The picture's floor runs as a process of its own: this is its main.
int plain_sender_main(int port, const QString &file);

#endif

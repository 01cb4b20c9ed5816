// pellucam-bench: how near the daemon comes to the best this machine can do
// on its two jobs, each beside its floor measured in the same run, on
// loopback and a pseudo-terminal only.

#include "bench_common.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <cstdio>

namespace {

QString cpu_model()
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    info.open(QIODevice::ReadOnly);
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("model name"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return QStringLiteral("unknown CPU");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "plain-sender")
        return plain_sender_main(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]));
    const Programs programs{QStringLiteral(PELLUCAM_BINARY), QStringLiteral(STANDIN_DIR),
                            QStringLiteral(STANDIN_RPICAM_DIR)};
    const QStringList parts = app.arguments().mid(1).isEmpty() ? QStringList{"relay", "picture", "codec"}
                                                                : app.arguments().mid(1);
    std::vector<Table_Row> rows;
    for (const QString &part : parts) {
        std::fprintf(stderr, "measuring: %s\n", qPrintable(part));
        std::vector<Table_Row> more = part == QLatin1String("relay")     ? relay_benchmark(programs)
                                      : part == QLatin1String("picture") ? picture_benchmark(programs)
                                                                         : codec_benchmark();
        rows.insert(rows.end(), more.begin(), more.end());
    }
    std::printf("%s, %s, %d cores, Qt %s\n"
                "medians with the lowest and highest run; each figure's runs interleaved with its floor's\n\n",
                qPrintable(QSysInfo::prettyProductName() + QStringLiteral(" ") + QSysInfo::currentCpuArchitecture()),
                qPrintable(cpu_model()), QThread::idealThreadCount(), qVersion());
    print_table(rows);
    return 0;
}

// pellucam-bench: how near the daemon comes to the best this machine can do
// on its two jobs, each beside its floor measured in the same run, on
// loopback and a pseudo-terminal only.

#include "bench_common.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Programs programs{QStringLiteral(PELLUCAM_BINARY), QStringLiteral(STANDIN_DIR)};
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
    std::printf("%s, %d cores, Qt %s; medians of several runs, floors measured in the same run\n\n",
                qPrintable(QSysInfo::prettyProductName() + QStringLiteral(" ") + QSysInfo::currentCpuArchitecture()),
                QThread::idealThreadCount(), qVersion());
    print_table(rows);
    return 0;
}

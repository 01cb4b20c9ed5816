#include "promtool.h"

#include "child_process.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int promtool_ms = 60000;

} // namespace

bool promtool_accepts(const QByteArray &metrics, QString *said)
{
    const QString program = QStringLiteral(PELLUCAM_PROMTOOL);
    if (program.isEmpty() || program.endsWith(QLatin1String("NOTFOUND"))) {
        *said = QStringLiteral("promtool not found: scripts/install-deps.sh fetches it");
        return false;
    }
    // It reads the metrics on its standard input only.
    QTemporaryDir folder;
    QFile input(folder.filePath(QStringLiteral("metrics.prom")));
    if (!input.open(QIODevice::WriteOnly) || input.write(metrics) != metrics.size() || !input.flush()) {
        *said = input.errorString();
        return false;
    }
    Child_Process promtool;
    if (!promtool.start({QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("exec \"$0\" check metrics < metrics.prom"), program},
                         {}, folder.path(), folder.filePath(QStringLiteral("said")), true})
        || !promtool.wait_for_exit(promtool_ms)) {
        *said = QStringLiteral("promtool did not run to its end");
        return false;
    }
    *said = file_text(folder.filePath(QStringLiteral("said")));
    return promtool.exited_normally() && promtool.exit_code() == 0;
}

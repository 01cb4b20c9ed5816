// The console, the daemon and the simulator, each as its own process, on
// loopback and a pseudo-terminal: the session a lab person would run.

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int process_ms = 30000;

quint16 free_loopback_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A process that is stopped by its pid when the test ends, whatever happens.
struct Child
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

} // namespace

class Tst_Tools_Together : public QObject
{
    Q_OBJECT
private slots:
    void console_daemon_and_simulator();
};

void Tst_Tools_Together::console_daemon_and_simulator()
{
    QTemporaryDir workdir;
    const QString uart = workdir.filePath(QStringLiteral("uart"));
    const QString port = QString::number(free_loopback_port());

    Child simulator;
    simulator.process->start(QStringLiteral(UC_SIM_BINARY),
                             {"--link", uart, "--rate", "20", "--seconds", "60"});
    QVERIFY(simulator.process->waitForReadyRead(process_ms));
    QVERIFY(QFileInfo::exists(uart));

    const QStringList pc_options{"--listen", "127.0.0.1", "--port", port, "--timeout", "20"};
    Child monitor;
    monitor.process->setWorkingDirectory(workdir.path());
    monitor.process->start(QStringLiteral(PC_CONSOLE_BINARY),
                           pc_options + QStringList{"monitor", "--seconds", "3", "--send", "duty 99",
                                                    "--send", "set-temperature 12.5", "--plot", "plot.png"});
    QVERIFY(monitor.process->waitForStarted(process_ms));

    Child daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", QStringLiteral(STANDIN_DIR ":") + environment.value("PATH"));
    daemon.process->setProcessEnvironment(environment);
    daemon.process->setWorkingDirectory(workdir.path());
    daemon.process->setStandardErrorFile(workdir.filePath("pellucam.log"));
    daemon.process->start(QStringLiteral(PELLUCAM_BINARY),
                          {"--pc-address", "127.0.0.1", "--pc-port", port, "--serial-device", uart});

    QVERIFY(monitor.process->waitForFinished(process_ms));
    const QString telemetry = QString::fromUtf8(monitor.process->readAllStandardOutput());
    QVERIFY2(monitor.process->exitCode() == 0, monitor.process->readAllStandardError().constData());
    QVERIFY2(telemetry.contains(QStringLiteral("temperatures     TEC 25.00")), qPrintable(telemetry));
    QVERIFY2(telemetry.contains(QStringLiteral("duty cycle       99")), qPrintable(telemetry));
    QVERIFY2(telemetry.contains(QStringLiteral("set-point        12.50")), qPrintable(telemetry));
    QCOMPARE(QImage(workdir.filePath("plot.png")).size(), QSize(1000, 580));

    Child capture;
    capture.process->setWorkingDirectory(workdir.path());
    capture.process->start(QStringLiteral(PC_CONSOLE_BINARY),
                           pc_options + QStringList{"capture", "--mode", "7", "--vflip", "-o", "picture.png",
                                                    "--raw", "picture.rgb"});
    QVERIFY(capture.process->waitForFinished(process_ms));
    QVERIFY2(capture.process->exitCode() == 0, capture.process->readAllStandardError().constData());
    QCOMPARE(QFileInfo(workdir.filePath("picture.rgb")).size(), qint64(640 * 480 * 3));
    const QImage picture(workdir.filePath("picture.png"));
    QCOMPARE(picture.size(), QSize(640, 480));
    // Flipped vertically, the grey ramp's dark end stands above the white bar,
    // which the red gain of 1.5 tints.
    QVERIFY(qRed(picture.pixel(0, 10)) < 40);
    QCOMPARE(qRed(picture.pixel(0, 470)), 170);
    QCOMPARE(qGreen(picture.pixel(0, 470)), 120);
}

QTEST_GUILESS_MAIN(Tst_Tools_Together)
#include "tst_tools_together.moc"

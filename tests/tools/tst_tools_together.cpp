// The console, the daemon and the simulator, each as its own process, on
// loopback and a pseudo-terminal: the session a lab person would run.

#include "child_process.h"
#include "fake_pc.h"
#include "standins.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int process_ms = 60000;

// The console's example lines in the README's tools section, joined where
// a line goes on behind a backslash.
QStringList readme_console_examples()
{
    const QString readme = file_text(QStringLiteral(README_FILE));
    const int start = readme.indexOf(QStringLiteral("## The tools"));
    const QString section = readme.mid(start, readme.indexOf(QStringLiteral("\n## "), start + 1) - start);
    QStringList examples;
    for (const QString &line : section.split(QLatin1Char('\n'))) {
        const QString command = line.trimmed();
        if (command.startsWith(QLatin1String("pellucam-pc ")))
            examples.append(command);
    }
    return examples;
}

// The simulator on a pseudo-terminal and the daemon between it and the
// consoles the test runs, in a working directory of their own.
struct Simulator_And_Daemon
{
    QTemporaryDir workdir;
    const QString uart = workdir.filePath(QStringLiteral("uart"));
    const QString port = QString::number(free_loopback_port());
    Child_Process simulator;
    Child_Process daemon;

    // Done once the daemon has its UART open: it drops a command that comes
    // before, and its link to a console may well be up first.
    bool start(int simulator_seconds)
    {
        if (!simulator.start({QStringLiteral(UC_SIM_BINARY),
                              {"--link", uart, "--rate", "20", "--seconds", QString::number(simulator_seconds)},
                              {}, workdir.path(), workdir.filePath("simulator.out")})
            || !QTest::qWaitFor([this] { return QFileInfo::exists(uart); }, process_ms))
            return false;
        return daemon.start({QStringLiteral(PELLUCAM_BINARY),
                             {"--pc-address", "127.0.0.1", "--pc-port", port, "--serial-device", uart},
                             {QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                              quick_standins()},
                             workdir.path(), workdir.filePath("pellucam.log")})
               && QTest::qWaitFor([this] { return log().contains(QStringLiteral("seriovy port otevren")); }, process_ms);
    }

    QString log() const { return file_text(workdir.filePath("pellucam.log")); }
};

} // namespace

class Tst_Tools_Together : public QObject
{
    Q_OBJECT
private slots:
    void console_daemon_and_simulator();
    void readme_examples_run_as_written();
    void a_console_that_is_done_closes_in_order_data();
    void a_console_that_is_done_closes_in_order();
};

void Tst_Tools_Together::console_daemon_and_simulator()
{
    Simulator_And_Daemon setup;
    QVERIFY(setup.start(120));
    const QTemporaryDir &workdir = setup.workdir;

    const QStringList pc_options{"--listen", "127.0.0.1", "--port", setup.port, "--timeout", "30"};
    const QString telemetry_file = workdir.filePath("monitor.out");
    Child_Process monitor;
    QVERIFY(monitor.start({QStringLiteral(PC_CONSOLE_BINARY),
                           pc_options + QStringList{"monitor", "--seconds", "3", "--send", "duty 99", "--send",
                                                    "set-temperature 12.5", "--plot", "plot.png"},
                           {}, workdir.path(), telemetry_file}));

    QVERIFY(monitor.wait_for_exit(process_ms));
    const QString telemetry = file_text(telemetry_file);
    QVERIFY2(monitor.exit_code() == 0, qPrintable(telemetry));
    const QString session = telemetry + QStringLiteral("\nthe daemon's log:\n") + setup.log().right(4000);
    QVERIFY2(telemetry.contains(QStringLiteral("temperatures     TEC 25.00")), qPrintable(session));
    QVERIFY2(telemetry.contains(QStringLiteral("duty cycle       99")), qPrintable(session));
    QVERIFY2(telemetry.contains(QStringLiteral("set-point        12.50")), qPrintable(session));
    QCOMPARE(QImage(workdir.filePath("plot.png")).size(), QSize(1000, 580));

    Child_Process capture;
    const QString capture_file = workdir.filePath("capture.out");
    QVERIFY(capture.start({QStringLiteral(PC_CONSOLE_BINARY),
                           pc_options + QStringList{"capture", "--mode", "7", "--vflip", "-o", "picture.png",
                                                    "--raw", "picture.rgb"},
                           {}, workdir.path(), capture_file}));
    QVERIFY(capture.wait_for_exit(process_ms));
    QVERIFY2(capture.exit_code() == 0, qPrintable(file_text(capture_file)));
    QCOMPARE(QFileInfo(workdir.filePath("picture.rgb")).size(), qint64(3 * 3296 * 2464));
    const QImage picture(workdir.filePath("picture.png"));
    QCOMPARE(picture.size(), QSize(3280, 2464));
    // Flipped vertically, the grey ramp's dark end stands above the white bar,
    // which the red gain of 1.5 tints, and the corner mark is at the bottom left.
    QVERIFY(qRed(picture.pixel(0, 10)) < 40);
    QCOMPARE(qRed(picture.pixel(359, 2413)), 170);
    QCOMPARE(qGreen(picture.pixel(359, 2413)), 120);
    QCOMPARE(qRed(picture.pixel(2, 2461)), 20);
}

// As written, but listening on loopback and on a port of the test's own.
void Tst_Tools_Together::readme_examples_run_as_written()
{
    const QStringList examples = readme_console_examples();
    QVERIFY2(examples.size() >= 10, qPrintable(examples.join(QLatin1Char('\n'))));
    Simulator_And_Daemon setup;
    QVERIFY(setup.start(300));
    const QTemporaryDir &workdir = setup.workdir;

    const QString console = (Child_Process::launcher() + QStringList{QStringLiteral(PC_CONSOLE_BINARY)}).join(QLatin1Char(' '))
                            + QStringLiteral(" --listen 127.0.0.1 --port ") + setup.port;
    for (const QString &example : examples) {
        QString command = example;
        command.replace(0, int(qstrlen("pellucam-pc")), console);
        Child_Process run;
        const QString output = workdir.filePath(QStringLiteral("example.out"));
        QVERIFY(run.start({QStringLiteral("bash"), {"-c", command}, {}, workdir.path(), output, true}));
        QVERIFY2(run.wait_for_exit(process_ms), qPrintable(example));
        QVERIFY2(run.exit_code() == 0, qPrintable(example + QLatin1Char('\n') + file_text(output)));
    }
    QVERIFY(QFileInfo::exists(workdir.filePath(QStringLiteral("picture.jpg"))));
    QVERIFY(QFileInfo::exists(workdir.filePath(QStringLiteral("telemetry.png"))));
}

void Tst_Tools_Together::a_console_that_is_done_closes_in_order_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("monitor") << QStringList{"monitor", "--seconds", "2", "--plot", "plot.png"};
    QTest::newRow("a command") << QStringList{"cooling", "on"};
    QTest::newRow("capture") << QStringList{"capture", "-o", "picture.png"};
}

// The telemetry goes on while the console finishes: it still reads what comes,
// so that the daemon sees the PC close the connection, not reset it.
void Tst_Tools_Together::a_console_that_is_done_closes_in_order()
{
    QFETCH(QStringList, arguments);
    Simulator_And_Daemon setup;
    QVERIFY(setup.start(120));
    Child_Process console;
    const QString output = setup.workdir.filePath("console.out");
    QVERIFY(console.start({QStringLiteral(PC_CONSOLE_BINARY),
                           QStringList{"--listen", "127.0.0.1", "--port", setup.port, "--timeout", "30"} + arguments, {},
                           setup.workdir.path(), output}));
    QVERIFY(console.wait_for_exit(process_ms));
    QVERIFY2(console.exit_code() == 0, qPrintable(file_text(output)));
    QTRY_VERIFY2_WITH_TIMEOUT(setup.log().contains(QStringLiteral("tcp odpojeno:")), qPrintable(setup.log().right(4000)),
                              process_ms);
    QVERIFY2(setup.log().contains(QStringLiteral("tcp odpojeno: closed by the PC")), qPrintable(setup.log().right(4000)));
}

QTEST_GUILESS_MAIN(Tst_Tools_Together)
#include "tst_tools_together.moc"

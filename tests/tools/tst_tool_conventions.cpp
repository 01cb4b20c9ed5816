// The three programs behave alike: a usage error is exit status 2 and says
// what was wrong before anything is listened on or opened, a failure is 1 and
// says why, Ctrl-C is 130, and the toolkit adds nothing to their output. The
// console and the simulator answer a question (help, version) and do nothing
// else.

#include "child_process.h"
#include "fake_pc.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int process_ms = 60000;

struct Run
{
    QTemporaryDir workdir;
    Child_Process process;
    QString output_path = workdir.filePath(QStringLiteral("output"));

    bool start(const QString &program, const QStringList &arguments, const QStringList &environment = {})
    {
        QStringList with_paths;
        for (const QString &argument : arguments)
            with_paths.append(QString(argument).replace(QStringLiteral("WORKDIR"), workdir.path()));
        return process.start({program, with_paths, environment, workdir.path(), output_path});
    }

    QString output() const { return file_text(output_path); }
};

// What the console and the simulator print once they have started work.
bool started(const QString &output)
{
    return output.contains(QStringLiteral("listening")) || output.contains(QStringLiteral("/dev/pts/"));
}

} // namespace

class Tst_Tool_Conventions : public QObject
{
    Q_OBJECT
private slots:
    void questions_are_answered_without_work_data();
    void questions_are_answered_without_work();
    void refusals_and_failures_data();
    void refusals_and_failures();
    void ctrl_c_is_exit_status_130_data();
    void ctrl_c_is_exit_status_130();
    void no_toolkit_warnings_without_a_runtime_folder_data();
    void no_toolkit_warnings_without_a_runtime_folder();
};

void Tst_Tool_Conventions::questions_are_answered_without_work_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer");
    const QString usage = QStringLiteral("Usage: ");
    // The toolkit's own options, which only --help-all adds.
    const QString toolkit_options = QStringLiteral("--qmljsdebugger");
    const QString version = QStringLiteral(" " PELLUCAM_VERSION "\n");
    // Without the question each would start work: the console listen, the simulator open its terminal.
    const QStringList monitor{"--listen", "127.0.0.1", "--port", QString::number(free_loopback_port()), "monitor"};
    const QStringList run{"--seconds", "5"};
    const struct
    {
        const char *option;
        QString answer;
    } questions[] = {{"--help", usage}, {"-h", usage}, {"-?", usage}, {"--help-all", toolkit_options},
                     {"--version", version}, {"-v", version}};
    for (const auto &question : questions) {
        QTest::addRow("pellucam-pc %s", question.option)
            << QStringLiteral(PC_CONSOLE_BINARY) << monitor + QStringList{question.option} << question.answer;
        QTest::addRow("pellucam-uc-sim %s", question.option)
            << QStringLiteral(UC_SIM_BINARY) << run + QStringList{question.option} << question.answer;
    }
    QTest::newRow("pellucam-pc --help-all before the command")
        << QStringLiteral(PC_CONSOLE_BINARY) << QStringList{"--help-all"} + monitor << toolkit_options;
}

void Tst_Tool_Conventions::questions_are_answered_without_work()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);
    Run run;
    QVERIFY(run.start(program, arguments));
    QVERIFY(run.process.wait_for_exit(process_ms));
    const QString output = run.output();
    QVERIFY2(run.process.exit_code() == 0, qPrintable(output));
    QVERIFY2(output.contains(answer), qPrintable(output));
    QVERIFY2(!started(output), qPrintable(output));
}

void Tst_Tool_Conventions::refusals_and_failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_status");
    QTest::addColumn<QString>("message");
    const QString pc = QStringLiteral(PC_CONSOLE_BINARY);
    const QString sim = QStringLiteral(UC_SIM_BINARY);
    const QStringList local{"--listen", "127.0.0.1", "--port", "1", "--timeout", "1"};

    QTest::newRow("pc: a capture option with monitor") << pc << local + QStringList{"monitor", "--mode", "4"} << 2
                                                       << "--mode does not apply to monitor";
    QTest::newRow("pc: -o with monitor") << pc << local + QStringList{"monitor", "-o", "x.png"} << 2
                                         << "-o does not apply to monitor";
    QTest::newRow("pc: a monitor option with capture") << pc << local + QStringList{"capture", "--csv", "x.csv"} << 2
                                                       << "--csv does not apply to capture";
    QTest::newRow("pc: --send with a command") << pc << local + QStringList{"cooling", "on", "--send", "fan on"} << 2
                                               << "--send does not apply to cooling";
    QTest::newRow("pc: --verbose with a command") << pc << local + QStringList{"duty", "5", "--verbose"} << 2
                                                  << "--verbose does not apply to duty";
    QTest::newRow("pc: --plot of an unknown format") << pc << local + QStringList{"monitor", "--plot", "t.xyz"} << 2
                                                     << "--plot t.xyz: the suffix must name a picture format";
    QTest::newRow("pc: -o in a folder that is not there")
        << pc << local + QStringList{"capture", "-o", "WORKDIR/none/p.png"} << 1
        << "none/p.png: No such file or directory";
    QTest::newRow("pc: --raw onto a folder") << pc << local + QStringList{"capture", "--raw", "WORKDIR"} << 1
                                             << ": it is a folder";
    QTest::newRow("pc: --plot in a folder that is not there")
        << pc << local + QStringList{"monitor", "--plot", "WORKDIR/none/t.png"} << 1
        << "none/t.png: No such file or directory";

    QTest::newRow("sim: unknown option") << sim << QStringList{"--colour"} << 2 << "Unknown option 'colour'; see --help";
    QTest::newRow("sim: a stray argument") << sim << QStringList{"ttyAMA0"} << 2 << "takes no arguments";
    QTest::newRow("sim: --overheat-for alone") << sim << QStringList{"--overheat-for", "2"} << 2
                                               << "--overheat-for needs --overheat-after";
    QTest::newRow("sim: --burst-for alone") << sim << QStringList{"--burst-for", "2"} << 2
                                            << "--burst-for needs --burst-every";
    QTest::newRow("sim: rate out of range") << sim << QStringList{"--rate", "0"} << 2 << "--rate must be a number";
    QTest::newRow("sim: seconds that are no number") << sim << QStringList{"--seconds", "soon"} << 2
                                                     << "--seconds must be a number";
    QTest::newRow("sim: --link in a folder that is not there")
        << sim << QStringList{"--link", "WORKDIR/none/uart", "--seconds", "5"} << 1
        << "cannot make the link WORKDIR/none/uart: No such file or directory";
    QTest::newRow("sim: --stats in a folder that is not there")
        << sim << QStringList{"--stats", "WORKDIR/none/stats", "--seconds", "5"} << 1
        << "pellucam-uc-sim: cannot write WORKDIR/none/stats: No such file or directory";
    QTest::newRow("sim: --link onto a file") << sim << QStringList{"--link", "WORKDIR/output", "--seconds", "5"} << 1
                                             << "something other than a link is there";
    QTest::newRow("sim: runs its time") << sim << QStringList{"--seconds", "0.2"} << 0 << "/dev/pts/";
}

void Tst_Tool_Conventions::refusals_and_failures()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_status);
    QFETCH(QString, message);
    Run run;
    QVERIFY(run.start(program, arguments));
    QVERIFY(run.process.wait_for_exit(process_ms));
    const QString output = run.output();
    QVERIFY2(run.process.exit_code() == exit_status, qPrintable(output));
    QVERIFY2(output.contains(QString(message).replace(QStringLiteral("WORKDIR"), run.workdir.path())),
             qPrintable(output));
    // Refused or failed, it has started nothing.
    QVERIFY2(started(output) == (exit_status == 0), qPrintable(output));
}

void Tst_Tool_Conventions::ctrl_c_is_exit_status_130_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("ready");
    QTest::newRow("pellucam-pc") << QStringLiteral(PC_CONSOLE_BINARY)
                                 << QStringList{"--listen", "127.0.0.1", "--port", QString::number(free_loopback_port()), "monitor"}
                                 << "waiting up to 30 s";
    QTest::newRow("pellucam-uc-sim") << QStringLiteral(UC_SIM_BINARY) << QStringList{"--link", "WORKDIR/uart"}
                                     << "/dev/pts/";
    // Longer than a timer's int of milliseconds, which would not start.
    QTest::newRow("pellucam-uc-sim, --seconds of 35 days")
        << QStringLiteral(UC_SIM_BINARY) << QStringList{"--seconds", "3000000"} << "/dev/pts/";
}

void Tst_Tool_Conventions::ctrl_c_is_exit_status_130()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, ready);
    Run run;
    QVERIFY(run.start(program, arguments));
    QTRY_VERIFY_WITH_TIMEOUT(run.output().contains(ready), process_ms);
    run.process.send_signal(SIGINT);
    QVERIFY(run.process.wait_for_exit(5000));
    QCOMPARE(run.process.exit_code(), 130);
    QVERIFY(!QFileInfo(run.workdir.filePath(QStringLiteral("uart"))).isSymLink());
    QVERIFY2(!run.output().contains(QStringLiteral("QObject")), qPrintable(run.output()));
}

void Tst_Tool_Conventions::no_toolkit_warnings_without_a_runtime_folder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("pellucam") << QStringLiteral(PELLUCAM_BINARY) << "pellucam";
    QTest::newRow("pellucam-pc") << QStringLiteral(PC_CONSOLE_BINARY) << "pellucam-pc";
    QTest::newRow("pellucam-uc-sim") << QStringLiteral(UC_SIM_BINARY) << "pellucam-uc-sim";
}

// As root in a plain shell: no XDG_RUNTIME_DIR, no display.
void Tst_Tool_Conventions::no_toolkit_warnings_without_a_runtime_folder()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    Run run;
    QVERIFY(run.start(program, {"--version"}, {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}));
    QVERIFY(run.process.wait_for_exit(process_ms));
    QCOMPARE(run.process.exit_code(), 0);
    QCOMPARE(run.output(), QStringLiteral("%1 %2\n").arg(name, QStringLiteral(PELLUCAM_VERSION)));
}

QTEST_GUILESS_MAIN(Tst_Tool_Conventions)
#include "tst_tool_conventions.moc"

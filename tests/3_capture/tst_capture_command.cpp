#include "3_capture/capture_process.h"
#include "3_capture/legacy_tool.h"
#include "picture_request.h"

#include <QLocale>
#include <QtTest>

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString base = QStringLiteral("raspiyuv -rgb -n -t 1 -o output.rgb -ex off -fli off -drc off");

// Restores the numeric locale the test found.
class German_Numbers
{
public:
    German_Numbers()
        : saved_c(QByteArray(std::setlocale(LC_ALL, nullptr)))
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "C.UTF-8"}) {
            if (std::setlocale(LC_ALL, name))
                break;
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~German_Numbers()
    {
        std::setlocale(LC_ALL, saved_c.constData());
        QLocale::setDefault(saved_qt);
    }

private:
    QByteArray saved_c;
    QLocale saved_qt;
};

} // namespace

class Tst_Capture_Command : public QObject
{
    Q_OBJECT
private slots:
    void command_line_data();
    void command_line();
    void command_line_under_a_german_locale_data() { command_line_data(); }
    void command_line_under_a_german_locale();
    void tool_starts_with_default_signals();
    void tool_stopped_at_once_never_runs_the_daemons_handlers();
};

void Tst_Capture_Command::command_line_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<QString>("options");

    QTest::newRow("the worked example, horizontal flip")
        << Message(Picture_Request().white_balance(384, 512).shutter_us(500).gains(2, 1).contrast(-10).saturation(5).mode(3).hflip())
        << QStringLiteral(" -awb off -awbg 1.5,2 -ss 500 -ag 2 -dg 1 -co -10 -sa 5 -md 3 -hf ");

    QTest::newRow("gains 0 and 1/256") << Message(Picture_Request().white_balance(0, 1))
                                       << QStringLiteral(" -awb off -awbg 0,0.00390625 -ss 0 -ag 0 -dg 0 -co 0 -sa 0 -md 0");
    QTest::newRow("gains 65535 and 256") << Message(Picture_Request().white_balance(65535, 256))
                                         << QStringLiteral(" -awb off -awbg 255.996,1 -ss 0 -ag 0 -dg 0 -co 0 -sa 0 -md 0");

    QTest::newRow("both flips, extreme values")
        << Message(Picture_Request().white_balance(256, 256).shutter_us(4294967295u).gains(255, 255).contrast(-100)
                       .saturation(100).mode(255).hflip().vflip())
        << QStringLiteral(" -awb off -awbg 1,1 -ss 4294967295 -ag 255 -dg 255 -co -100 -sa 100 -md 255 -hf  -vf ");

    QTest::newRow("vertical flip alone")
        << Message(Picture_Request().white_balance(512, 128).saturation(-128).vflip()) << QStringLiteral(" -awb off -awbg 2,0.5 -ss 0 -ag 0 -dg 0 -co 0 -sa -128 -md 0 -vf ");
}

void Tst_Capture_Command::command_line()
{
    QFETCH(Message, record);
    QFETCH(QString, options);
    QCOMPARE(capture_command(record), base + options);
}

void Tst_Capture_Command::command_line_under_a_german_locale()
{
    QFETCH(Message, record);
    QFETCH(QString, options);
    German_Numbers german;
    QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));
    QCOMPARE(capture_command(record), base + options);
}

// The daemon ignores SIGPIPE and SIGHUP and blocks nothing the tool should
// see: the tool gets every signal at its default, none ignored or blocked.
void Tst_Capture_Command::tool_starts_with_default_signals()
{
    QTemporaryDir workdir;
    const QString report = workdir.filePath(QStringLiteral("signals"));
    struct sigaction ignore {}, old_pipe {}, old_hang_up {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGHUP, &ignore, &old_hang_up);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    Capture_Process capture;
    QSignalSpy finished(&capture, &Capture_Process::finished);
    QVERIFY(finished.isValid());
    capture.start(QStringLiteral("grep -E '^Sig(Ign|Blk)' /proc/self/status > %1").arg(report).toLocal8Bit(), 5000);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGHUP, &old_hang_up, nullptr);
    QVERIFY(finished.wait(5000));
    QVERIFY(finished.first().first().value<Capture_Outcome>().succeeded());
    QFile lines(report);
    QVERIFY(lines.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromLatin1(lines.readAll()).simplified().split(QLatin1Char(' '));
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[1].toULongLong(nullptr, 16), 0ull);
    // The standard signals, 1 to 31, are all at their default. Above them,
    // glibc's spawn leaves its own two ignored (32 and 33, and under the
    // armhf emulator the two it maps them to), which no program may use.
    const quint64 standard_signals = (1ull << 31) - 1;
    QCOMPARE(fields[3].toULongLong(nullptr, 16) & standard_signals, 0ull);
}

namespace {

// The daemon's way with SIGTERM: a byte down a pipe to its event loop.
int handled_pipe[2] = {-1, -1};

void note_signal(int)
{
    const char byte = 't';
    const ssize_t ignored = ::write(handled_pipe[1], &byte, 1);
    static_cast<void>(ignored);
}

} // namespace

// A tool stopped the moment it starts (the daemon stopping) is signalled
// while its process may still be the daemon's copy: the daemon's handler must
// not run there, which would tell the daemon's own loop of a signal it never
// had, through the pipe the copy shares.
void Tst_Capture_Command::tool_stopped_at_once_never_runs_the_daemons_handlers()
{
    QVERIFY(::pipe2(handled_pipe, O_CLOEXEC | O_NONBLOCK) == 0);
    struct sigaction handler {}, old_term {};
    handler.sa_handler = note_signal;
    sigaction(SIGTERM, &handler, &old_term);
    constexpr int runs = 20;
    for (int i = 0; i < runs; ++i) {
        Capture_Process capture;
        capture.start("sleep 5", 10000);
        capture.stop();
    }
    sigaction(SIGTERM, &old_term, nullptr);
    char byte = 0;
    const ssize_t handled = ::read(handled_pipe[0], &byte, 1);
    ::close(handled_pipe[0]);
    ::close(handled_pipe[1]);
    QCOMPARE(handled, ssize_t(-1));
}

QTEST_GUILESS_MAIN(Tst_Capture_Command)
#include "tst_capture_command.moc"

// The capture tool --capture-tool names, or "auto" the first of raspiyuv,
// rpicam-still and libcamera-still that PATH holds; the advice for a tool the
// shell does not find; the longest time either tool may take.

#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/tool_choice.h"
#include "log_capture.h"
#include "picture_request.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// PATH holding only programs of the given names, as long as it lives; a
// name ending in "!" is a file of that name that is not executable.
class Tools_On_Path
{
public:
    // Members are initialised in declaration order, directory and then saved, so the old PATH is
    // read before the body replaces it. The programs are written first and PATH is switched last.
    explicit Tools_On_Path(const QStringList &programs)
        : saved(qgetenv("PATH"))
    {
        for (QString name : programs) {
            // The mark is read before it is removed: "raspiyuv!" gives executable = false and a
            // file called "raspiyuv".
            const bool executable = !name.endsWith(QLatin1Char('!'));
            name.remove(QLatin1Char('!'));
            QFile program(directory.filePath(name));
            program.open(QIODevice::WriteOnly);
            // The interpreter is given by its absolute path, so the stub can still start although
            // PATH no longer leads to a shell.
            program.write("#!/bin/sh\nexit 0\n");
            program.close();
            // Both kinds of file exist and can be read, and differ only in the execute bit, so a
            // search that tests mere existence would take the wrong one.
            program.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
        }
        // PATH is replaced, not extended: a capture tool installed on the machine running the test
        // must not change the result. The change holds for the whole process.
        qputenv("PATH", QFile::encodeName(directory.path()));
    }
    // The body runs before the members are destroyed, so PATH stops naming the directory before
    // QTemporaryDir deletes it.
    ~Tools_On_Path() { qputenv("PATH", saved); }

private:
    QTemporaryDir directory;
    QByteArray saved;
};

} // namespace

// Qt Test runs each slot once for every row its "_data" partner adds, and QFETCH finds the values
// by column name, so the names in both must agree.
class Tst_Tool_Choice : public QObject
{
    Q_OBJECT
private slots:
    void choices_data();
    void choices();
    void auto_takes_the_first_on_path_data();
    void auto_takes_the_first_on_path();
    void missing_tool_advice_data();
    void missing_tool_advice();
    void longest_limit_is_either_tools_data();
    void longest_limit_is_either_tools();
    void the_tool_made_is_the_one_chosen_data();
    void the_tool_made_is_the_one_chosen();
};

// The match is exact: the refused rows differ from a taken name by case, a trailing blank, a
// leading path or words behind it, so nothing may be trimmed or folded.
void Tst_Tool_Choice::choices_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("taken");
    QTest::newRow("auto") << "auto" << true;
    QTest::newRow("raspiyuv") << "raspiyuv" << true;
    QTest::newRow("rpicam-still") << "rpicam-still" << true;
    QTest::newRow("libcamera-still, its earlier name") << "libcamera-still" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("another case") << "Raspiyuv" << false;
    QTest::newRow("a blank behind") << "rpicam-still " << false;
    QTest::newRow("a path") << "/usr/bin/raspiyuv" << false;
    QTest::newRow("a tool for stills in another format") << "raspistill" << false;
    QTest::newRow("a tool for video") << "rpicam-vid" << false;
    QTest::newRow("a shell's words") << "raspiyuv; reboot" << false;
}

void Tst_Tool_Choice::choices()
{
    QFETCH(QString, choice);
    QFETCH(bool, taken);
    QCOMPARE(is_capture_tool_choice(choice), taken);
}

// An empty "line" means that nothing at all may be logged, not that the log goes unchecked.
void Tst_Tool_Choice::auto_takes_the_first_on_path_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("on_path");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("line");
    // The programs are listed in the reverse of the expected preference, so taking them in the
    // order they were created would fail.
    QTest::newRow("all three: raspiyuv first") << "auto" << QStringList{"libcamera-still", "rpicam-still", "raspiyuv"}
                                               << "raspiyuv" << "nastroj pro snimky zvolen: raspiyuv";
    QTest::newRow("rpicam-still before libcamera-still") << "auto" << QStringList{"libcamera-still", "rpicam-still"}
                                                         << "rpicam-still" << "nastroj pro snimky zvolen: rpicam-still";
    QTest::newRow("libcamera-still alone") << "auto" << QStringList{"libcamera-still"} << "libcamera-still"
                                           << "nastroj pro snimky zvolen: libcamera-still";
    QTest::newRow("a raspiyuv that does not run is passed over")
        << "auto" << QStringList{"raspiyuv!", "rpicam-still"} << "rpicam-still"
        << "nastroj pro snimky zvolen: rpicam-still";
    // PATH still names a directory here, but an empty one. The fallback is returned all the same,
    // with a log line of its own.
    QTest::newRow("none: raspiyuv is tried") << "auto" << QStringList() << "raspiyuv"
                                             << "zadny nastroj pro snimky neni v PATH, zkusi se raspiyuv";
    // The named tool is absent and another is present, yet the name comes back unchanged and
    // without a log line.
    QTest::newRow("a tool named is taken as it is") << "rpicam-still" << QStringList{"raspiyuv"} << "rpicam-still"
                                                    << "";
}

void Tst_Tool_Choice::auto_takes_the_first_on_path()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, on_path);
    QFETCH(QString, chosen);
    QFETCH(QString, line);
    Log_Capture log;
    // This must be a named variable: a temporary would put PATH back before the call under test.
    const Tools_On_Path path(on_path);
    QCOMPARE(chosen_capture_tool(choice), chosen);
    // The whole log is compared, so an extra line fails the row as a missing one does.
    QCOMPARE(log.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

void Tst_Tool_Choice::missing_tool_advice_data()
{
    QTest::addColumn<QStringList>("on_path");
    QTest::addColumn<QString>("advice");
    const QString known = QStringLiteral("raspiyuv neni v PATH; z nastroju raspiyuv, rpicam-still, libcamera-still je v PATH: ");
    const QString option = QStringLiteral("; nastroj voli --capture-tool (auto vezme ten v PATH)");
    QTest::newRow("another tool there") << QStringList{"rpicam-still"} << known + "rpicam-still" + option;
    // The advice lists the tools in order of preference, not in the order the files were made.
    QTest::newRow("two there") << QStringList{"libcamera-still", "rpicam-still"}
                               << known + "rpicam-still, libcamera-still" + option;
    QTest::newRow("none there") << QStringList() << known + "zadny" + option;
}

void Tst_Tool_Choice::missing_tool_advice()
{
    QFETCH(QStringList, on_path);
    QFETCH(QString, advice);
    const Tools_On_Path path(on_path);
    // The leading :: is needed because this slot has the same name and hides the free function
    // inside the class.
    QCOMPARE(::missing_tool_advice(QStringLiteral("raspiyuv")), advice);
}

// What a PC that does not know the board's tool waits: raspiyuv takes eight
// shutter times, rpicam-still one with everything fixed and ten otherwise,
// each with the allowance beside.
void Tst_Tool_Choice::longest_limit_is_either_tools_data()
{
    QTest::addColumn<Message>("request");
    QTest::addColumn<int>("allowance_ms");
    QTest::addColumn<int>("limit_ms");
    // 1000000 us is 1000 ms: raspiyuv needs 8 * 1000 + 10000 = 18000, rpicam-still 1000 + 10000 =
    // 11000, and the larger counts.
    QTest::newRow("1 s, all fixed: raspiyuv's") << Message(Picture_Request().shutter_us(1000000).gains(2, 1).white_balance(384, 300))
                                               << 10000 << 18000;
    // An analog gain of 0 leaves it automatic, so rpicam-still needs 10 * 1000 + 10000 = 20000,
    // now above raspiyuv's 18000.
    QTest::newRow("1 s, analog gain automatic: rpicam-still's")
        << Message(Picture_Request().shutter_us(1000000).gains(0, 1).white_balance(384, 300)) << 10000 << 20000;
    // Without a shutter time either multiple adds nothing, which leaves the 2000 ms allowance.
    QTest::newRow("no shutter: the allowance") << Message(Picture_Request()) << 2000 << 2000;
}

void Tst_Tool_Choice::longest_limit_is_either_tools()
{
    QFETCH(Message, request);
    QFETCH(int, allowance_ms);
    QFETCH(int, limit_ms);
    QCOMPARE(longest_capture_time_limit_ms(request, allowance_ms), limit_ms);
}

void Tst_Tool_Choice::the_tool_made_is_the_one_chosen_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("on_path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("legacy");
    // Nothing is on PATH here: a tool chosen by name is made without being found first.
    QTest::newRow("raspiyuv") << "raspiyuv" << QStringList() << "raspiyuv" << true;
    QTest::newRow("auto, with rpicam-still") << "auto" << QStringList{"rpicam-still"} << "rpicam-still" << false;
    QTest::newRow("libcamera-still") << "libcamera-still" << QStringList{"libcamera-still"} << "libcamera-still"
                                     << false;
}

void Tst_Tool_Choice::the_tool_made_is_the_one_chosen()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, on_path);
    QFETCH(QString, name);
    QFETCH(bool, legacy);
    Log_Capture quiet;
    const Tools_On_Path path(on_path);
    // rpicam-still lists its camera into the working directory at once.
    QTemporaryDir workdir;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workdir.path()));
    {
        // The inner scope ends the owner's life while the temporary working directory is still
        // current.
        QObject owner;
        const Capture_Tool *tool = make_capture_tool(choice, 10000, &owner);
        QCOMPARE(tool->name(), name);
        // dynamic_cast gives null for any other class, so the two checks together demand one class
        // and rule out the other, which the name alone would not show.
        QCOMPARE(dynamic_cast<const Legacy_Tool *>(tool) != nullptr, legacy);
        QCOMPARE(dynamic_cast<const Rpicam_Tool *>(tool) != nullptr, !legacy);
    }
    // The process leaves the temporary directory before workdir, destroyed at the end of the
    // function, removes it.
    QVERIFY(QDir::setCurrent(saved));
}

// This main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(Tst_Tool_Choice)
#include "tst_tool_choice.moc"

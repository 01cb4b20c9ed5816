// The stand-in capture tools run by hand, as the real ones are documented:
// what each refuses and how it says so, rpicam-still's listing of one camera
// or two, the camera a capture takes, the legacy layout's padding, contrast
// and saturation alike with either tool, and each tool's time.

#include "3_capture/camera_listing.h"
#include "child_process.h"
#include "standins.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int tool_ms = 60000;
// A run's own cost beyond its scaled time: the process, the picture drawn
// and written, on a loaded machine or under an emulator.
constexpr int run_slack_ms = 3000;

const QString picture_file = QStringLiteral("picture.rgb");
const QStringList legacy_capture{"-rgb", "-n", "-t", "1", "-o", picture_file};
const QStringList rpicam_capture{"-n", "-t", "1", "--immediate", "-e", "rgb", "-o", picture_file};

// A small frame, so that a run's time is its own and not the picture's.
const QStringList legacy_small{"-w", "64", "-h", "48"};
const QStringList rpicam_small{"--width", "64", "--height", "48"};

struct Tool_Run
{
    int status = -1;
    QString out;
    QString err;
    qint64 elapsed_ms = 0;
    QByteArray picture; // null when none was written
};

QString program(const QString &tool)
{
    return (tool == QLatin1String("raspiyuv") ? QStringLiteral(STANDIN_DIR) : QStringLiteral(STANDIN_RPICAM_DIR))
           + QLatin1Char('/') + tool;
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One run in a directory of its own, its standard output and error apart;
// quick unless the environment asks for another time.
Tool_Run run(const QString &tool, const QStringList &arguments, const QStringList &environment = {})
{
    QTemporaryDir work;
    Child_Process shell;
    Tool_Run result;
    QElapsedTimer clock;
    clock.start();
    const bool started = shell.start({QStringLiteral("/bin/sh"),
                                      QStringList{"-c", "exec \"$@\" > out 2> err", "sh", program(tool)} + arguments,
                                      QStringList{quick_standins()} + environment,
                                      work.path(),
                                      work.filePath(QStringLiteral("shell.out")),
                                      true});
    if (!started || !shell.wait_for_exit(tool_ms))
        return result;
    result.elapsed_ms = clock.elapsed();
    result.status = shell.exit_code();
    result.out = file_text(work.filePath(QStringLiteral("out")));
    result.err = file_text(work.filePath(QStringLiteral("err")));
    if (QFile::exists(work.filePath(picture_file)))
        result.picture = file_bytes(work.filePath(picture_file));
    return result;
}

QString story(const Tool_Run &run)
{
    return QStringLiteral("status %1, %2 ms; stdout: %3; stderr: %4")
        .arg(run.status).arg(run.elapsed_ms).arg(run.out, run.err);
}

// The rows of a legacy picture without their padding: rpicam-still's layout.
QByteArray unpadded(const QByteArray &legacy, int width, int height)
{
    QByteArray rows;
    const int stride = 3 * padded_width(width);
    for (int y = 0; y < height; ++y)
        rows += legacy.mid(y * stride, 3 * width);
    return rows;
}

// The camera's heading line in rpicam-still's current listing.
QString heading(int index, const char *sensor, const char *size_depth_order, int bus, const char *address)
{
    return QStringLiteral("%1 : %2 [%3] (/base/soc/i2c0mux/i2c@%4/%2@%5)")
        .arg(index).arg(QLatin1String(sensor), QLatin1String(size_depth_order)).arg(bus).arg(QLatin1String(address));
}

} // namespace

class Tst_Standins : public QObject
{
    Q_OBJECT
private slots:
    void legacy_refusals_data();
    void legacy_refusals();
    void legacy_takes_the_ends_of_its_ranges_data();
    void legacy_takes_the_ends_of_its_ranges();
    void legacy_only_says_levels_beyond_its_scale_data();
    void legacy_only_says_levels_beyond_its_scale();
    void values_only_the_legacy_tool_refuses_data();
    void values_only_the_legacy_tool_refuses();
    void rpicam_errors_data();
    void rpicam_errors();
    void rpicam_listing_data();
    void rpicam_listing();
    void a_capture_takes_the_camera_asked_for_data();
    void a_capture_takes_the_camera_asked_for();
    void legacy_padding_is_a_buffer_leftover();
    void contrast_and_saturation_show_alike_with_both_tools_data();
    void contrast_and_saturation_show_alike_with_both_tools();
    void each_tool_takes_its_time_data();
    void each_tool_takes_its_time();
};

void Tst_Standins::legacy_refusals_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("refused");
    QTest::newRow("analog gain above 16") << QStringList{"-ag", "16.01"} << "-ag";
    QTest::newRow("digital gain above 64") << QStringList{"-dg", "64.5"} << "-dg";
    QTest::newRow("red gain above 8") << QStringList{"-awbg", "8.01,1"} << "-awbg";
    QTest::newRow("blue gain above 8") << QStringList{"-awbg", "1,8.5"} << "-awbg";
    QTest::newRow("one white-balance gain") << QStringList{"-awbg", "1.5"} << "-awbg";
    QTest::newRow("the long name") << QStringList{"--awbgains", "9,1"} << "--awbgains";
    QTest::newRow("a region beyond the frame") << QStringList{"-roi", "0,0,1.01,1"} << "-roi";
    QTest::newRow("a mode that is no number") << QStringList{"-md", "two"} << "-md";
    QTest::newRow("an option it lacks") << QStringList{"--immediate"} << "--immediate";
    QTest::newRow("a value missing") << QStringList{"-ag"} << "-ag";
}

// As the real tool: the option in the message, exit status 64, no file, at
// once, before the camera's second of start.
void Tst_Standins::legacy_refusals()
{
    QFETCH(QStringList, options);
    QFETCH(QString, refused);
    const Tool_Run refusal = run(QStringLiteral("raspiyuv"), legacy_capture + options, {real_time_standins()});
    QVERIFY2(refusal.status == 64, qPrintable(story(refusal)));
    QCOMPARE(refusal.err, QStringLiteral("Invalid command line option (%1)\n").arg(refused));
    QVERIFY(refusal.picture.isNull());
    QVERIFY2(refusal.elapsed_ms < 1000, qPrintable(story(refusal)));
}

void Tst_Standins::legacy_takes_the_ends_of_its_ranges_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("the highest gains, the whole frame")
        << QStringList{"-ag", "16", "-dg", "64", "-awbg", "8,8", "-roi", "0,0,1,1"};
    QTest::newRow("gains of 0") << QStringList{"-ag", "0", "-dg", "0", "-awbg", "0,0"};
    QTest::newRow("a shutter beyond every camera's") << QStringList{"-ss", "4294967295"};
}

void Tst_Standins::legacy_takes_the_ends_of_its_ranges()
{
    QFETCH(QStringList, options);
    const Tool_Run taken = run(QStringLiteral("raspiyuv"), legacy_capture + options);
    QVERIFY2(taken.status == 0 && taken.err.isEmpty(), qPrintable(story(taken)));
    QCOMPARE(taken.picture.size(), 3 * 3296 * 2464);
}

void Tst_Standins::legacy_only_says_levels_beyond_its_scale_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    QTest::newRow("contrast 101") << QStringList{"-co", "101"} << "Invalid contrast value";
    QTest::newRow("saturation -101") << QStringList{"-sa", "-101"} << "Invalid saturation value";
    QTest::newRow("sharpness 200") << QStringList{"-sh", "200"} << "Invalid sharpness value";
    QTest::newRow("brightness -1") << QStringList{"-br", "-1"} << "Invalid brightness value";
}

// The capture goes ahead with the default, as if the option were not there.
void Tst_Standins::legacy_only_says_levels_beyond_its_scale()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    const Tool_Run taken = run(QStringLiteral("raspiyuv"), legacy_capture + options);
    QVERIFY2(taken.status == 0, qPrintable(story(taken)));
    QCOMPARE(taken.err, said + QLatin1Char('\n'));
    const Tool_Run plain = run(QStringLiteral("raspiyuv"), legacy_capture);
    QVERIFY(same_pixels(taken.picture, plain.picture, 3280, 2464));
}

void Tst_Standins::values_only_the_legacy_tool_refuses_data()
{
    QTest::addColumn<QStringList>("legacy");
    QTest::addColumn<QStringList>("rpicam");
    QTest::newRow("analog gain 17") << QStringList{"-ag", "17", "-dg", "1"} << QStringList{"--gain", "17"};
    QTest::newRow("digital gain 65") << QStringList{"-ag", "1", "-dg", "65"} << QStringList{"--gain", "65"};
    QTest::newRow("red gain 8.004") << QStringList{"-awbg", "8.00391,1"} << QStringList{"--awbgains", "8.00391,1"};
}

// rpicam-still takes what the legacy tool refuses (a gain beyond the sensor's
// analogue one becomes digital gain): only the daemon can make such a request
// fail alike with both, by refusing it before either runs.
void Tst_Standins::values_only_the_legacy_tool_refuses()
{
    QFETCH(QStringList, legacy);
    QFETCH(QStringList, rpicam);
    const Tool_Run refused = run(QStringLiteral("raspiyuv"), legacy_capture + legacy);
    QVERIFY2(refused.status == 64 && refused.picture.isNull(), qPrintable(story(refused)));
    QVERIFY(refused.err.startsWith(QStringLiteral("Invalid command line option (")));
    const Tool_Run taken = run(QStringLiteral("rpicam-still"), rpicam_capture + rpicam);
    QVERIFY2(taken.status == 0, qPrintable(story(taken)));
    QCOMPARE(taken.picture.size(), 3 * 3280 * 2464);
}

void Tst_Standins::rpicam_errors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("error");
    QTest::newRow("an option it lacks") << QStringList{"--foo"} << QStringList() << "unrecognised option '--foo'";
    QTest::newRow("a legacy option") << QStringList{"-awbg", "1.5,1.2"} << QStringList()
                                     << "unrecognised option '-awbg'";
    QTest::newRow("a gain that is no number") << QStringList{"--gain", "abc"} << QStringList()
                                              << "the argument ('abc') for option '--gain' is invalid";
    QTest::newRow("a value missing") << QStringList{"--gain"} << QStringList()
                                     << "the required argument for option '--gain' is missing";
    QTest::newRow("one white-balance gain") << QStringList{"--awbgains", "1.5"} << QStringList() << "Invalid AWB gains";
    QTest::newRow("an encoding it lacks") << QStringList{"-e", "gif"} << QStringList() << "invalid encoding format gif";
    QTest::newRow("a shutter of no time") << QStringList{"--shutter", "10parsecs"} << QStringList()
                                          << "Invalid time string provided";
    QTest::newRow("a camera the board lacks") << QStringList{"--camera", "1"} << QStringList()
                                              << "selected camera is not available";
    QTest::newRow("no camera") << QStringList() << QStringList{"PELLUCAM_CAMERA=none"} << "no cameras available";
    QTest::newRow("told to fail") << QStringList() << QStringList{"PELLUCAM_RPICAM_FAIL=1"} << "failed to start camera";
}

// Every error as the real tool's main() says it: one line, exit status 255,
// no file.
void Tst_Standins::rpicam_errors()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, environment);
    QFETCH(QString, error);
    const Tool_Run failed = run(QStringLiteral("rpicam-still"), rpicam_capture + options, environment);
    QVERIFY2(failed.status == 255, qPrintable(story(failed)));
    QCOMPARE(failed.err, QStringLiteral("ERROR: *** %1 ***\n").arg(error));
    QVERIFY(failed.picture.isNull());
}

void Tst_Standins::rpicam_listing_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QString>("whole");
    QTest::newRow("the HQ camera, as the real tool lists it")
        << "imx477" << QStringList{heading(0, "imx477", "4056x3040 12-bit RGGB", 1, "1a")}
        << "Available cameras\n-----------------\n"
           "0 : imx477 [4056x3040 12-bit RGGB] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n"
           "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 crop]\n"
           "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
           "                             2028x1520 [40.01 fps - (0, 0)/4056x3040 crop]\n"
           "                             4056x3040 [10.00 fps - (0, 0)/4056x3040 crop]\n\n";
    QTest::newRow("v1") << "ov5647" << QStringList{heading(0, "ov5647", "2592x1944 10-bit GBRG", 1, "36")} << "";
    QTest::newRow("v2, the default") << "" << QStringList{heading(0, "imx219", "3280x2464 10-bit RGGB", 1, "10")}
                                     << "";
    QTest::newRow("two cameras, in the order named")
        << "imx477,ov5647"
        << QStringList{heading(0, "imx477", "4056x3040 12-bit RGGB", 1, "1a"),
                       heading(1, "ov5647", "2592x1944 10-bit GBRG", 0, "36")}
        << "";
    QTest::newRow("none") << "none" << QStringList() << "No cameras available!\n";
}

// Each camera a heading and its modes, a blank line after each; exit status 0
// with cameras or none. The daemon reads camera 0 of it.
void Tst_Standins::rpicam_listing()
{
    QFETCH(QString, cameras);
    QFETCH(QStringList, headings);
    QFETCH(QString, whole);
    const Tool_Run listing = run(QStringLiteral("rpicam-still"), {"--list-cameras"},
                                 {QStringLiteral("PELLUCAM_CAMERA=") + cameras});
    QVERIFY2(listing.status == 0 && listing.err.isEmpty(), qPrintable(story(listing)));
    if (!whole.isEmpty())
        QCOMPARE(listing.out, whole);
    QStringList found;
    for (const QString &block : listing.out.split(QStringLiteral("\n\n"))) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        const int at = lines.first().startsWith(QLatin1String("Available")) ? 2 : 0;
        if (at + 1 >= lines.size() || !lines[at].contains(QLatin1String(" : ")))
            continue;
        found.append(lines[at]);
        QVERIFY2(lines[at + 1].startsWith(QLatin1String("    Modes: '")), qPrintable(block));
    }
    QCOMPARE(found, headings);
    const std::optional<Listed_Camera> first = parse_camera_listing(listing.out.toLatin1());
    QCOMPARE(first.has_value(), !headings.isEmpty());
    if (first)
        QVERIFY(headings.first().contains(QStringLiteral(" : %1 [%2x%3 ").arg(first->sensor).arg(first->width).arg(first->height)));
}

void Tst_Standins::a_capture_takes_the_camera_asked_for_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("picture_bytes");
    const qint64 hq_unpadded = 3LL * 4056 * 3040, v1_unpadded = 3LL * 2592 * 1944;
    QTest::newRow("rpicam-still, camera 0 unless told") << "rpicam-still" << QStringList() << 0 << hq_unpadded;
    QTest::newRow("rpicam-still --camera 1") << "rpicam-still" << QStringList{"--camera", "1"} << 0 << v1_unpadded;
    QTest::newRow("rpicam-still --camera 2") << "rpicam-still" << QStringList{"--camera", "2"} << 255 << qint64(-1);
    // raspiyuv's rows padded to 32 pixels, its height to 16 rows.
    QTest::newRow("raspiyuv, camera 0 unless told") << "raspiyuv" << QStringList() << 0 << 3LL * 4064 * 3040;
    QTest::newRow("raspiyuv -cs 1") << "raspiyuv" << QStringList{"-cs", "1"} << 0 << 3LL * 2592 * 1952;
    QTest::newRow("raspiyuv -cs 2: a camera error") << "raspiyuv" << QStringList{"-cs", "2"} << 70 << qint64(-1);
}

// A board with the HQ camera and the v1 one.
void Tst_Standins::a_capture_takes_the_camera_asked_for()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(qint64, picture_bytes);
    const Tool_Run capture = run(tool, (tool == QLatin1String("raspiyuv") ? legacy_capture : rpicam_capture) + options,
                                 {QStringLiteral("PELLUCAM_CAMERA=imx477,ov5647")});
    QVERIFY2(capture.status == status, qPrintable(story(capture)));
    QCOMPARE(capture.picture.isNull() ? qint64(-1) : qint64(capture.picture.size()), picture_bytes);
}

// Rows padded to 32 pixels (2600 to 2624) and the height to 16 rows (the v1
// camera's 1944 to 1952): what stands there is no pattern, and not the same
// on two runs.
void Tst_Standins::legacy_padding_is_a_buffer_leftover()
{
    const int width = 2600, height = 1944, padded_width = 2624, padded_height = 1952;
    const QStringList options = legacy_capture + QStringList{"-w", QString::number(width)};
    const QStringList camera{QStringLiteral("PELLUCAM_CAMERA=ov5647")};
    const Tool_Run first = run(QStringLiteral("raspiyuv"), options, camera);
    const Tool_Run second = run(QStringLiteral("raspiyuv"), options, camera);
    QVERIFY2(first.status == 0 && second.status == 0, qPrintable(story(first) + story(second)));
    QVERIFY(same_pixels(first.picture, second.picture, width, height));
    const int stride = 3 * padded_width;
    QByteArray padding_first, padding_second;
    QCOMPARE(first.picture.size(), stride * padded_height);
    for (int y = 0; y < padded_height; ++y) {
        const int from = y < height ? 3 * width : 0;
        padding_first += first.picture.mid(y * stride + from, stride - from);
        padding_second += second.picture.mid(y * stride + from, stride - from);
    }
    QCOMPARE(padding_first.size(), (padded_width - width) * 3 * height + stride * (padded_height - height));
    QVERIFY(padding_first.count('\0') < padding_first.size() / 16);
    QVERIFY(padding_first != padding_second);
}

void Tst_Standins::contrast_and_saturation_show_alike_with_both_tools_data()
{
    QTest::addColumn<int>("contrast");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<QString>("rpicam_contrast");
    QTest::addColumn<QString>("rpicam_saturation");
    // The rpicam values as the daemon gives the legacy ones: 1 + N / 100.
    QTest::newRow("the defaults") << 0 << 0 << "1" << "1";
    QTest::newRow("a little of each") << -3 << 4 << "0.97" << "1.04";
    QTest::newRow("strong contrast, little saturation") << 60 << -80 << "1.6" << "0.2";
    QTest::newRow("the ends of the scale") << -100 << 100 << "0" << "2";
}

// The same pixels from either tool, and other pixels than the defaults give.
void Tst_Standins::contrast_and_saturation_show_alike_with_both_tools()
{
    QFETCH(int, contrast);
    QFETCH(int, saturation);
    QFETCH(QString, rpicam_contrast);
    QFETCH(QString, rpicam_saturation);
    const Tool_Run legacy = run(QStringLiteral("raspiyuv"), legacy_capture + QStringList{"-co", QString::number(contrast),
                                                                                         "-sa", QString::number(saturation)});
    const Tool_Run rpicam = run(QStringLiteral("rpicam-still"),
                                rpicam_capture + QStringList{"--contrast", rpicam_contrast, "--saturation", rpicam_saturation});
    QVERIFY2(legacy.status == 0 && rpicam.status == 0, qPrintable(story(legacy) + story(rpicam)));
    QVERIFY(unpadded(legacy.picture, 3280, 2464) == rpicam.picture);
    const Tool_Run plain = run(QStringLiteral("rpicam-still"), rpicam_capture);
    QCOMPARE(rpicam.picture == plain.picture, contrast == 0 && saturation == 0);
}

void Tst_Standins::each_tool_takes_its_time_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("real_ms");
    const QStringList fixed{"--shutter", "1000000", "--gain", "2", "--awbgains", "1.5,1.2"};
    // The real tools' published timings: a second's start, then raspiyuv
    // seven frames of the shutter after -t (5 s unless given), rpicam-still
    // one frame with everything fixed and --immediate, else eight after the
    // preview.
    QTest::newRow("raspiyuv, 1 s: seven frames and its start")
        << "raspiyuv" << legacy_capture + legacy_small + QStringList{"-ss", "1000000"} << 0.1 << 8001.0;
    QTest::newRow("raspiyuv without -t: the preview's 5 s first")
        << "raspiyuv" << QStringList{"-rgb", "-o", picture_file, "-ss", "100000"} + legacy_small << 0.1 << 6700.0;
    QTest::newRow("raspiyuv, 60 s on the v1 camera: its longest, 6 s")
        << "raspiyuv" << legacy_capture + legacy_small + QStringList{"-ss", "60000000"} << 0.01 << 43001.0;
    QTest::newRow("rpicam-still, 1 s, all fixed: one frame and its start")
        << "rpicam-still" << rpicam_capture + rpicam_small + fixed << 0.1 << 2000.0;
    QTest::newRow("rpicam-still, 1 s, automatic gain: its loops run")
        << "rpicam-still" << rpicam_capture + rpicam_small + QStringList{"--shutter", "1s", "--awbgains", "1.5,1.2"}
        << 0.1 << 9000.0;
    QTest::newRow("rpicam-still, all fixed, without --immediate: the preview first")
        << "rpicam-still" << QStringList{"-n", "-t", "2000", "-e", "rgb", "-o", picture_file} + rpicam_small + fixed
        << 0.1 << 11000.0;
}

// Scaled, as the variable says, and no shorter.
void Tst_Standins::each_tool_takes_its_time()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(double, scale);
    QFETCH(double, real_ms);
    const Tool_Run timed = run(tool, arguments, {standin_time_scale(scale)});
    QVERIFY2(timed.status == 0 && !timed.picture.isNull(), qPrintable(story(timed)));
    const double expected_ms = real_ms * scale;
    QVERIFY2(timed.elapsed_ms >= expected_ms && timed.elapsed_ms < expected_ms + run_slack_ms,
             qPrintable(QStringLiteral("%1 ms expected; %2").arg(expected_ms).arg(story(timed))));
}

QTEST_GUILESS_MAIN(Tst_Standins)
#include "tst_standins.moc"

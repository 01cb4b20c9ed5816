// How long each capture tool may run for a request, what its command line
// asks for, and the requests the legacy tool refuses, which fail alike with
// either tool.

#include "3_capture/capture_tool.h"
#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/tool_choice.h"
#include "picture_request.h"

#include <QtTest>

namespace {

// --capture-timeout's default: the README's 10 s.
constexpr int allowance_ms = 10000;
// The longest shutters the README counts: the HQ camera's 200 s with
// raspiyuv, 670.74 s with rpicam-still.
constexpr qint64 legacy_longest_us = 200000000;
// In microseconds this still fits the 32-bit shutter field of a request, whose ceiling is
// 4294967295, so the cast to quint32 in longest_shutter_finishes() loses nothing.
constexpr qint64 rpicam_longest_us = 670740000;

// The default balance of 384 and 300 is non-zero in both channels (1.5 and about 1.17 in 1/256
// steps), so a row has a fixed white balance unless it passes a 0 itself. The automatic white
// balance row does so with white = 0.
Message request(quint32 shutter_us, quint8 analog, quint8 digital, quint16 white = 384, quint16 black = 300)
{
    return Picture_Request().shutter_us(shutter_us).gains(analog, digital).white_balance(white, black);
}

// Needed by rpicam_command() alone, which takes the picture size from the camera. No modes are
// listed, as these tests look at the shutter and gain options.
const Listed_Camera hq_camera = [] {
    Listed_Camera camera;
    camera.sensor = QStringLiteral("imx477");
    camera.width = 4056;
    camera.height = 3040;
    return camera;
}();

// What the tools take, from their published timings: the legacy one about
// seven frames of the shutter and a second; rpicam-still about one frame and
// a few seconds with everything fixed, eight frames with its loops running.
qint64 published_legacy_ms(qint64 shutter_us)
{
    // For 200 s this gives 7 * 200000 + 1000 = 1401000 ms.
    return 7 * shutter_us / 1000 + 1000;
}

qint64 published_rpicam_ms(qint64 shutter_us, bool fixed)
{
    // The product needs 64 bits: 8 * 670740000 is 5365920000, past what 32 bits hold. Fixed, the
    // same shutter takes 670740 + 4000 = 674740 ms.
    return fixed ? shutter_us / 1000 + 4000 : 8 * shutter_us / 1000 + 4000;
}

} // namespace

class Tst_Capture_Limits : public QObject
{
    Q_OBJECT
private slots:
    void limit_and_command_line_data();
    void limit_and_command_line();
    void longest_shutter_finishes_data();
    void longest_shutter_finishes();
    void refused_settings_data();
    void refused_settings();
};

void Tst_Capture_Limits::limit_and_command_line_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<Message>("record");
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<QString>("option");

    // The legacy limit is eight shutter times and the allowance: 8 * 1000 + 10000 = 18000 ms. The
    // gains play no part in it, as the row with both at 0 has the same limit.
    QTest::newRow("raspiyuv, 1 s: eight frames") << "raspiyuv" << request(1000000, 2, 1) << 18000 << " -ag 2 -dg 1 ";
    QTest::newRow("raspiyuv, 3 s: past the old 3 shutters") << "raspiyuv" << request(3000000, 2, 1) << 34000
                                                            << " -ss 3000000 ";
    QTest::newRow("raspiyuv, a gain of 0 as it is") << "raspiyuv" << request(1000000, 0, 0) << 18000 << " -ag 0 -dg 0 ";
    // Eight times a shutter of 0 is 0, which leaves the allowance alone.
    QTest::newRow("raspiyuv, 0: the tool's own shutter") << "raspiyuv" << request(0, 1, 1) << allowance_ms << " -ss 0 ";
    QTest::newRow("raspiyuv, 200 s, the HQ camera's longest")
        << "raspiyuv" << request(200000000, 1, 1) << 1610000 << " -ss 200000000 ";
    // Only the time limit is capped, at the 200 s shutter's 1610000 ms; the command line still
    // carries the shutter as requested.
    QTest::newRow("raspiyuv, beyond any camera: the ceiling")
        << "raspiyuv" << request(4294967295u, 1, 1) << 8 * 200000 + allowance_ms
        << " -ss 4294967295 ";

    // One shutter time and the allowance, 1000 + 10000 ms. The two gains become a single option,
    // their product: 2 * 1 = 2.
    QTest::newRow("rpicam-still, 1 s, all fixed: one frame")
        << "rpicam-still" << request(1000000, 2, 1) << 11000 << " --gain 2 ";
    // A digital gain of 0 counts as 1 here, since a plain product would give 0 and so turn the
    // gain automatic.
    QTest::newRow("rpicam-still, 1 s, digital gain 0: the analog gain, fixed")
        << "rpicam-still" << request(1000000, 4, 0) << 11000 << " --gain 4 ";
    // An analog gain of 0 makes the whole gain 0 whatever the digital one is. The limit then grows
    // from 11000 to 20000 ms, ten shutter times over the allowance in place of one.
    QTest::newRow("rpicam-still, 1 s, analog gain 0: automatic, its loops run")
        << "rpicam-still" << request(1000000, 0, 3) << 20000 << " --gain 0 ";
    // A 0 in one channel is enough for the longer limit, though the gain is fixed. The other
    // channel is 300 / 256 = 1.171875, written with six significant digits.
    QTest::newRow("rpicam-still, 1 s, white balance automatic")
        << "rpicam-still" << request(1000000, 2, 2, 0, 300) << 20000 << " --awbgains 0,1.17188 ";
    QTest::newRow("rpicam-still, shutter automatic") << "rpicam-still" << request(0, 2, 2) << allowance_ms
                                                     << " --shutter 0 ";
    QTest::newRow("rpicam-still, 600 s, fixed") << "rpicam-still" << request(600000000, 1, 1) << 610000
                                                << " --shutter 600000000 ";
    // The cap is one shutter of 670.74 s and the allowance, 680740 ms, while the option keeps the
    // full value.
    QTest::newRow("rpicam-still, beyond any camera: the ceiling")
        << "rpicam-still" << request(4294967295u, 1, 1) << 670740 + allowance_ms << " --shutter 4294967295 ";
    QTest::newRow("rpicam-still, the gains' product") << "rpicam-still" << request(1000000, 16, 64) << 11000
                                                      << " --gain 1024 ";
}

void Tst_Capture_Limits::limit_and_command_line()
{
    QFETCH(QString, tool);
    QFETCH(Message, record);
    QFETCH(int, limit_ms);
    QFETCH(QString, option);
    const bool legacy = tool == QLatin1String(legacy_tool_name);
    const int limit = legacy ? legacy_capture_time_limit_ms(record, allowance_ms)
                             : rpicam_capture_time_limit_ms(record, allowance_ms);
    QCOMPARE(limit, limit_ms);
    // The space added at the end lets an option match even when it is the last on the line. With a
    // space on both sides, " --gain 2 " can't match the start of a longer number such as 20.
    const QString command = (legacy ? capture_command(record) : rpicam_command(tool, record, hq_camera)) + QLatin1Char(' ');
    QVERIFY2(command.contains(option), qPrintable(command));
    // The common limit must cover whichever tool is chosen, so each row checks it against its own
    // tool's limit.
    QVERIFY(longest_capture_time_limit_ms(record, allowance_ms) >= limit);
}

void Tst_Capture_Limits::longest_shutter_finishes_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("raspiyuv, HQ camera, 200 s") << true << true;
    QTest::newRow("rpicam-still, HQ camera, 670.74 s, fixed") << false << true;
    QTest::newRow("rpicam-still, HQ camera, 670.74 s, automatic gain") << false << false;
}

// With no allowance to spare beyond a second, the longest shutter each tool
// takes still finishes within its limit.
void Tst_Capture_Limits::longest_shutter_finishes()
{
    QFETCH(bool, legacy);
    QFETCH(bool, fixed);
    const qint64 shutter_us = legacy ? legacy_longest_us : rpicam_longest_us;
    // The analog gain alone switches between fixed and automatic, as the balance and the shutter
    // are non-zero.
    const Message record = request(quint32(shutter_us), fixed ? 1 : 0, 1);
    const qint64 takes_ms = legacy ? published_legacy_ms(shutter_us) : published_rpicam_ms(shutter_us, fixed);
    // Each allowance equals the constant part of that tool's published time, 1000 or 4000 ms, so
    // the shutter's share has to be covered by the limit's own multiple. For the fixed
    // rpicam-still row both sides come to 674740 ms, with no margin at all.
    const int limit = legacy ? legacy_capture_time_limit_ms(record, 1000) : rpicam_capture_time_limit_ms(record, 4000);
    QVERIFY2(limit >= takes_ms, qPrintable(QStringLiteral("%1 ms allowed, %2 ms taken").arg(limit).arg(takes_ms)));
}

void Tst_Capture_Limits::refused_settings_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<QString>("refused");
    // The upper ends themselves are accepted: 16, 64 and 2048, which is 8.0 in 1/256 steps. The
    // refused rows for analog gain, digital gain and red start one above these.
    QTest::newRow("within every range") << request(1000, 16, 64, 2048, 2048) << QString();
    QTest::newRow("zeros") << request(0, 0, 0, 0, 0) << QString();
    QTest::newRow("analog gain above 16") << request(1000, 17, 1) << "analog_gain 17 (0 az 16)";
    QTest::newRow("digital gain above 64") << request(1000, 1, 65) << "digital_gain 65 (0 az 64)";
    QTest::newRow("red gain above 8.0") << request(1000, 1, 1, 2049, 256) << "white_balance 2049 (0 az 2048)";
    QTest::newRow("blue gain above 8.0") << request(1000, 1, 1, 256, 65535) << "black_balance 65535 (0 az 2048)";
}

void Tst_Capture_Limits::refused_settings()
{
    QFETCH(Message, record);
    QFETCH(QString, refused);
    const std::optional<QString> found = refused_setting(record);
    // An accepted request yields no value, which value_or() turns into the empty text that the
    // accepted rows expect.
    QCOMPARE(found.value_or(QString()), refused);
}

QTEST_GUILESS_MAIN(Tst_Capture_Limits)
#include "tst_capture_limits.moc"

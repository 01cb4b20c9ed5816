// rpicam-still as the capture tool, without running it: what the daemon
// reads from its --list-cameras, the command line it builds for a request,
// and how its unpadded picture is padded into the legacy layout.

#include "3_capture/rpicam_tool.h"
#include "3_capture/sensor_modes.h"
#include "picture_request.h"

#include <QTemporaryDir>
#include <QtTest>

// Lets a Listed_Camera travel through QVariant, which addColumn() and QFETCH use for the test
// rows. It has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(Listed_Camera)

namespace {

// As the documentation of rpicam-apps shows it, two cameras.
const QByteArray two_cameras = "Available cameras\n-----------------\n"
                               "0 : imx219 [3280x2464] (/base/soc/i2c0mux/i2c@1/imx219@10)\n"
                               "    Modes: 'SRGGB10_CSI2P' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
                               "                             1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
                               "                             1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
                               "                             3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n"
                               "           'SRGGB8' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
                               "                      1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
                               "                      1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
                               "                      3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n"
                               "1 : imx477 [4056x3040] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n"
                               "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 crop]\n"
                               "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
                               "                             2028x1520 [40.01 fps - (0, 0)/4056x3040 crop]\n"
                               "                             4056x3040 [10.00 fps - (0, 0)/4056x3040 crop]\n";

// The modes must be given in the order the listing prints them, because listing() compares them
// index by index.
Listed_Camera listed(const char *sensor, int width, int height, std::vector<Listed_Camera::Mode> modes)
{
    Listed_Camera camera;
    camera.sensor = QString::fromLatin1(sensor);
    camera.width = width;
    camera.height = height;
    camera.modes = std::move(modes);
    return camera;
}

// The same four sizes appear twice, first at 10 bits and then at 8, as in two_cameras. A size
// alone therefore doesn't tell which mode is meant, and the command line rows expect the 10-bit
// one.
const Listed_Camera imx219 = listed("imx219", 3280, 2464,
                                    {{640, 480, 10}, {1640, 1232, 10}, {1920, 1080, 10}, {3280, 2464, 10},
                                     {640, 480, 8}, {1640, 1232, 8}, {1920, 1080, 8}, {3280, 2464, 8}});
// One 10-bit mode among 12-bit ones, so the rows for this camera show that the bit depth follows
// the mode and not the camera.
const Listed_Camera imx477 = listed("imx477", 4056, 3040,
                                    {{1332, 990, 10}, {2028, 1080, 12}, {2028, 1520, 12}, {4056, 3040, 12}});
// No 1296x730 here on purpose: the row for mode 5 needs a camera that lacks the size it looks for.
const Listed_Camera ov5647 = listed("ov5647", 2592, 1944,
                                    {{640, 480, 10}, {1296, 972, 10}, {1920, 1080, 10}, {2592, 1944, 10}});
const Listed_Camera imx708 = listed("imx708", 4608, 2592, {{1536, 864, 10}, {4608, 2592, 10}});

// Every setting but the mode is the same for all rows, so their common options can be written
// once, in settings. The values differ from the neutral ones, so an option that was dropped or
// left at its default would show.
Message request(quint8 mode)
{
    return Picture_Request().white_balance(384, 300).shutter_us(20000).gains(2, 3).contrast(-10).saturation(25).mode(mode);
}

// The start of each expected command line. The output name says unpadded because the tool writes
// bare rows, which pad_picture() then brings to the legacy layout.
const QString head = QStringLiteral("rpicam-still -n -t 1 --immediate -e rgb -o output-unpadded.rgb");

} // namespace

class Tst_Rpicam_Tool : public QObject
{
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
    void command_line_data();
    void command_line();
    void padding_data();
    void padding();
    void padding_refuses_a_picture_of_another_size();
};

void Tst_Rpicam_Tool::listing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<Listed_Camera>("camera");
    QTest::newRow("camera 0 of two") << two_cameras << true << imx219;
    // The text is cut before the second heading and the two numbers are swapped, so the camera
    // numbered 0 now comes second. It must be picked by its number and not by its place, hence the
    // imx477.
    QTest::newRow("camera 0, listed after camera 1")
        << (QByteArray(two_cameras.left(two_cameras.indexOf("1 : "))).replace("0 : imx219", "1 : imx219")
            + QByteArray(two_cameras.mid(two_cameras.indexOf("1 : "))).replace("1 : imx477", "0 : imx477"))
        << true << imx477;
    // The heading says 12-bit, yet the first mode is expected at 10, so the depth comes from the
    // format's name. The modes of camera 1 after the blank line must not be added to those of
    // camera 0.
    QTest::newRow("the current format, a blank line after each camera")
        << QByteArray("Available cameras\n-----------------\n"
                      "0 : imx477 [4056x3040 12-bit RGGB] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 crop]\n"
                      "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
                      "                             2028x1520 [40.01 fps - (0, 0)/4056x3040 crop]\n"
                      "                             4056x3040 [10.00 fps - (0, 0)/4056x3040 crop]\n\n"
                      "1 : imx219 [3280x2464 10-bit RGGB] (/base/soc/i2c0mux/i2c@0/imx219@10)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n\n")
        << true << imx477;
    // Line breaks fall inside the brackets, so the crop size in "528)/2664x1980" lands near the
    // start of a line and must not be taken for a mode. The last two modes also share a line, so a
    // mode can't be assumed to begin one.
    QTest::newRow("a mode line wrapped inside its brackets")
        << QByteArray("0 : imx477 [4056x3040 12-bit RGGB] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696,\n"
                      "528)/2664x1980 crop]\n"
                      "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
                      "                             2028x1520 [40.01 fps -\n (0, 0)/4056x3040 crop] 4056x3040 [10.00\n fps]\n")
        << true << imx477;
    QTest::newRow("a sensor name with an underscore")
        << QByteArray("0 : imx708_wide [4608x2592 10-bit RGGB] (/base/soc/i2c0mux/i2c@1/imx708@1a)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 1536x864 [120.13 fps - (768, 432)/3072x1728 crop]\n"
                      "                             4608x2592 [14.35 fps - (0, 0)/4608x2592 crop]\n")
        << true << listed("imx708_wide", 4608, 2592, {{1536, 864, 10}, {4608, 2592, 10}});
    // The format has no Bayer order in its name, and its depth of 10 still has to be found.
    QTest::newRow("a sensor name with a hyphen, a mono format")
        << QByteArray("0 : arducam-pivariety [1600x1300 10-bit MONO] (/base/soc/i2c0mux/i2c@1/arducam_pivariety@c)\n"
                      "    Modes: 'R10_CSI2P' : 1600x1300 [60.00 fps - (0, 0)/1600x1300 crop]\n")
        << true << listed("arducam-pivariety", 1600, 1300, {{1600, 1300, 10}});
    // The heading of camera 0 has no resolution. Falling back on camera 1 would describe a sensor
    // other than the one asked about, so the result is no camera.
    QTest::newRow("camera 0 unreadable: no other camera in its place")
        << QByteArray("0 : odd] (/base/soc/i2c0mux/i2c@1/odd@1a)\n"
                      "1 : imx219 [3280x2464] (/base/soc/i2c0mux/i2c@1/imx219@10)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 640x480\n")
        << false << Listed_Camera();
    QTest::newRow("no camera 0") << QByteArray("1 : imx219 [3280x2464] (/x)\n    Modes: 'SRGGB10_CSI2P' : 640x480\n")
                                 << false << Listed_Camera();
    // 4294967296 is 2 to the power of 32, which cut to 32 bits would become 0 and pass for camera
    // 0.
    QTest::newRow("a camera number past any int")
        << QByteArray("4294967296 : imx219 [3280x2464] (/x)\n    Modes: 'SRGGB10_CSI2P' : 640x480\n") << false
        << Listed_Camera();
    // Without brackets, several sizes follow one another on a line with just a space between them,
    // and all belong to the format named before them.
    QTest::newRow("modes without frame rates, as earlier versions list them")
        << QByteArray("Available cameras\n-----------------\n"
                      "0 : imx477 [4056x3040] (/base/soc/i2c0mux/i2c@1/pca@70/i2c@1/imx477@1a)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 1332x990\n"
                      "           'SRGGB12_CSI2P' : 2028x1080 2028x1520 4056x3040\n")
        << true << imx477;
    QTest::newRow("bit depth and Bayer order in the heading")
        << QByteArray("0 : imx708 [4608x2592 10-bit RGGB] (/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a)\n"
                      "    Modes: 'SRGGB10_CSI2P' : 1536x864 [120.13 fps - (768, 432)/3072x1728 crop]\n"
                      "                             4608x2592 [14.35 fps - (0, 0)/4608x2592 crop]\n")
        << true << imx708;
    QTest::newRow("no camera") << QByteArray("No cameras available!\n") << false << Listed_Camera();
    QTest::newRow("an error instead") << QByteArray("ERROR: *** failed to acquire camera ***\n") << false
                                      << Listed_Camera();
    // A width of 99999 rejects the camera as a whole, although its mode is readable.
    QTest::newRow("a resolution past any sensor's")
        << QByteArray("0 : huge [99999x2464] (/x)\n    Modes: 'SRGGB10_CSI2P' : 640x480\n") << false << Listed_Camera();
}

void Tst_Rpicam_Tool::listing()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, found);
    QFETCH(Listed_Camera, camera);
    const std::optional<Listed_Camera> parsed = parse_camera_listing(text);
    QCOMPARE(parsed.has_value(), found);
    // Without a camera there is nothing to compare, and reading through the empty optional below
    // would be undefined.
    if (!found)
        return;
    QCOMPARE(parsed->sensor, camera.sensor);
    QCOMPARE(parsed->width, camera.width);
    QCOMPARE(parsed->height, camera.height);
    // Checked before the loop, since a failed QCOMPARE leaves the function and so keeps the
    // indexing below within both lists.
    QCOMPARE(parsed->modes.size(), camera.modes.size());
    for (size_t i = 0; i < camera.modes.size(); ++i) {
        QCOMPARE(parsed->modes[i].width, camera.modes[i].width);
        QCOMPARE(parsed->modes[i].height, camera.modes[i].height);
        QCOMPARE(parsed->modes[i].bit_depth, camera.modes[i].bit_depth);
    }
}

void Tst_Rpicam_Tool::command_line_data()
{
    QTest::addColumn<Listed_Camera>("camera");
    QTest::addColumn<Message>("record");
    // Held as an int, which Qt's test data can store and print without the enum being registered.
    QTest::addColumn<int>("mapping");
    QTest::addColumn<QString>("options");
    // Worked out from request(): 384 / 256 = 1.5 and 300 / 256 = 1.17188 for the balance, 2 * 3 =
    // 6 for the gain, 1 - 10 / 100 = 0.9 for the contrast and 1 + 25 / 100 = 1.25 for the
    // saturation. The shutter stays in microseconds.
    const QString settings = QStringLiteral(" --awbgains 1.5,1.17188 --shutter 20000 --gain 6 --contrast 0.9 --saturation 1.25");
    // Mode 0 gives no --mode option, but the full picture size is still asked for.
    QTest::newRow("v2, mode 0: the tool chooses") << imx219 << request(0) << int(Mode_Mapping::automatic)
                                                  << settings + " --width 3280 --height 2464";
    // The option is width, height and bit depth. The output size stays the camera's full 3280x2464
    // although the sensor mode is smaller, so the picture's size doesn't depend on the mode.
    QTest::newRow("v2, mode 4: 2x2 binned") << imx219 << request(4) << int(Mode_Mapping::mapped)
                                            << settings + " --mode 1640:1232:10 --width 3280 --height 2464";
    QTest::newRow("v2, mode 2: full frame") << imx219 << request(2) << int(Mode_Mapping::mapped)
                                            << settings + " --mode 3280:2464:10 --width 3280 --height 2464";
    // The mode has a known size for this sensor, but the camera doesn't list it. The command then
    // reads as for mode 0, and the mapping value is what tells the two cases apart.
    QTest::newRow("v2, mode 5: no 1640x922 listed") << imx219 << request(5) << int(Mode_Mapping::left_to_tool)
                                                    << settings + " --width 3280 --height 2464";
    QTest::newRow("HQ, mode 4: 10-bit") << imx477 << request(4) << int(Mode_Mapping::mapped)
                                        << settings + " --mode 1332:990:10 --width 4056 --height 3040";
    QTest::newRow("HQ, mode 3: 12-bit full frame") << imx477 << request(3) << int(Mode_Mapping::mapped)
                                                   << settings + " --mode 4056:3040:12 --width 4056 --height 3040";
    // Again no --mode option, but reported as lacking, not left_to_tool: here the mode number
    // itself has no meaning for the sensor.
    QTest::newRow("HQ, mode 5: the legacy tool has none") << imx477 << request(5) << int(Mode_Mapping::lacking)
                                                          << settings + " --width 4056 --height 3040";
    QTest::newRow("v1, mode 7") << ov5647 << request(7) << int(Mode_Mapping::mapped)
                                << settings + " --mode 640:480:10 --width 2592 --height 1944";
    QTest::newRow("v1, mode 5: no 1296x730 listed") << ov5647 << request(5) << int(Mode_Mapping::left_to_tool)
                                                    << settings + " --width 2592 --height 1944";
    // For a sensor without a mode table even a common mode number such as 2 is left to the tool,
    // although the camera lists a full-frame mode.
    QTest::newRow("a sensor the legacy tool never knew") << imx708 << request(2) << int(Mode_Mapping::left_to_tool)
                                                         << settings + " --width 4608 --height 2592";
    // The expected numbers are 0 / 256 = 0 and 2048 / 256 = 8 for the balance, 16 * 64 = 1024 for
    // the gain, and 0 and 2 for contrast and saturation at -100 and 100. The shutter is the
    // largest 32-bit value and must not turn negative on the way.
    Message extremes = request(1);
    extremes.white_balance = 0;
    extremes.black_balance = 2048;
    extremes.exposure_time = 4294967295u;
    extremes.analog_gain = 16;
    extremes.digital_gain = 64;
    extremes.contrast = -100;
    extremes.saturation = 100;
    extremes.hflip = true;
    extremes.vflip = true;
    QTest::newRow("v2, the ends of every range, both flips")
        << imx219 << extremes << int(Mode_Mapping::mapped)
        << QStringLiteral(" --awbgains 0,8 --shutter 4294967295 --gain 1024 --contrast 0 --saturation 2"
                          " --mode 1920:1080:10 --width 3280 --height 2464 --hflip --vflip");
}

void Tst_Rpicam_Tool::command_line()
{
    QFETCH(Listed_Camera, camera);
    QFETCH(Message, record);
    QFETCH(int, mapping);
    QFETCH(QString, options);
    Listed_Camera::Mode mode {};
    // The mapping is checked apart from the command, since three of its values lead to the same
    // text. The mode it fills in is checked through the --mode option below.
    QCOMPARE(int(map_sensor_mode(camera, record.mode, &mode)), mapping);
    QCOMPARE(rpicam_command(QStringLiteral("rpicam-still"), record, camera), head + options);
    // The tool's name is the one part that may change between the two commands, so the expected
    // text swaps the first 12 characters and keeps the rest.
    QCOMPARE(rpicam_command(QStringLiteral("libcamera-still"), record, camera),
             QStringLiteral("libcamera-still") + (head + options).mid(int(qstrlen("rpicam-still"))));
}

// raspiyuv's layout: each row padded to a multiple of 32 pixels, the rows
// to a multiple of 16.
void Tst_Rpicam_Tool::padding_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("padded_width");
    QTest::addColumn<int>("padded_height");
    // 5 pixels grow to 32 and 3 rows to 16, so each row has 15 bytes of picture and 81 of padding,
    // and 13 whole rows are blank.
    QTest::newRow("rows and height padded") << 5 << 3 << 32 << 16;
    QTest::newRow("neither padded") << 64 << 32 << 64 << 32;
    QTest::newRow("a pixel over each") << 33 << 17 << 64 << 32;
    // 3280 / 32 is 102.5, so the row grows to 103 * 32 = 3296 pixels; 2464 is already 154 * 16, so
    // no rows are added.
    QTest::newRow("the v2 camera's frame") << 3280 << 2464 << 3296 << 2464;
    // The width is a multiple of 32 already, so the rows get no padding, but each is 360000 bytes
    // long and 15 blank ones of that length must follow the picture.
    QTest::newRow("rows of more than the buffer") << 120000 << 17 << 120000 << 32;
}

void Tst_Rpicam_Tool::padding()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, padded_width);
    QFETCH(int, padded_height);
    QTemporaryDir directory;
    // Three bytes a pixel and no gap between rows, as the tool writes them. The values set below
    // run from 1 to 250 and are never 0, so a picture byte can't be mistaken for padding.
    QByteArray unpadded(3 * width * height, '\0');
    for (int i = 0; i < unpadded.size(); ++i)
        unpadded[i] = char(1 + i % 250);
    QFile in(directory.filePath(QStringLiteral("in")));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(unpadded);
    // Closing writes out what is still buffered, without which pad_picture() could find the file
    // too short.
    in.close();
    QString error;
    QVERIFY2(pad_picture(in.fileName(), directory.filePath(QStringLiteral("out")), width, height, &error),
             qPrintable(error));
    QFile out(directory.filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray padded = out.readAll();
    const int stride = 3 * padded_width;
    // The exact size is checked first; the loop then accounts for every byte of it, as picture or
    // as padding.
    QCOMPARE(padded.size(), stride * padded_height);
    for (int y = 0; y < padded_height; ++y) {
        const QByteArray row = padded.mid(y * stride, stride);
        // Rows below the picture expect no picture bytes, so the two comparisons that follow
        // require such a row to be zero over its whole length.
        const QByteArray expected = y < height ? unpadded.mid(3 * width * y, 3 * width) : QByteArray();
        QCOMPARE(row.left(expected.size()), expected);
        QCOMPARE(row.mid(expected.size()), QByteArray(stride - expected.size(), '\0'));
    }
}

void Tst_Rpicam_Tool::padding_refuses_a_picture_of_another_size()
{
    QTemporaryDir directory;
    QFile in(directory.filePath(QStringLiteral("in")));
    QVERIFY(in.open(QIODevice::WriteOnly));
    // One byte more than the 3 * 5 * 3 = 45 of a 5x3 picture, the smallest excess there can be.
    in.write(QByteArray(3 * 5 * 3 + 1, 'x'));
    in.close();
    QString error;
    QVERIFY(!pad_picture(in.fileName(), directory.filePath(QStringLiteral("out")), 5, 3, &error));
    QCOMPARE(error, QStringLiteral("%1 ma 46 bajtu, snimek 5x3 jich ma 45").arg(in.fileName()));
    // A missing input is refused as well. Only the result is checked, as the error's text for it
    // isn't fixed here.
    QVERIFY(!pad_picture(directory.filePath(QStringLiteral("absent")), directory.filePath(QStringLiteral("out")), 5, 3,
                         &error));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(Tst_Rpicam_Tool)
#include "tst_rpicam_tool.moc"

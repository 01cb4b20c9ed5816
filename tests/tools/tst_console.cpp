#include "3_capture/sensor_modes.h"
#include "capture_request.h"
#include "console_options.h"
#include "device_link.h"
#include "fake_pc.h"
#include "output_file.h"
#include "picture.h"
#include "record_text.h"
#include "telemetry_plot.h"
#include "uc_commands.h"

#include <QGuiApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

class Tst_Console : public QObject
{
    Q_OBJECT
private slots:
    void commands_become_records_data();
    void commands_become_records();
    void malformed_commands_are_refused_data();
    void malformed_commands_are_refused();
    void capture_settings_become_a_request();
    void gains_at_the_ends_of_their_ranges_data();
    void gains_at_the_ends_of_their_ranges();
    void capture_settings_out_of_range_are_refused_data();
    void capture_settings_out_of_range_are_refused();
    void picture_wait_follows_the_daemons_limit_data();
    void picture_wait_follows_the_daemons_limit();
    void same_file_by_any_name_data();
    void same_file_by_any_name();
    void listen_address_takes_a_host_name_data();
    void listen_address_takes_a_host_name();
    void device_link_tells_a_backlog_data();
    void device_link_tells_a_backlog();
    void device_link_tells_how_much_of_a_large_record_has_come();
    void device_link_drops_a_stream_no_device_sends();
    void device_link_closes_in_order_data();
    void device_link_closes_in_order();
    void backlog_is_marked_on_screen();
    void picture_padding_is_cropped();
    void picture_of_the_wrong_size_is_refused();
    void telemetry_follows_the_records();
    void plot_marks_the_backlog();
    void plot_labels_its_axis_and_tells_the_tecs_apart();
    void negative_numbers_are_no_options_data();
    void negative_numbers_are_no_options();
};

void Tst_Console::commands_become_records_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<Message>("record");

    Message setpoint;
    setpoint.type = 3;
    setpoint.target_regulated_temperature = -5.5f;
    QTest::newRow("set-point") << QStringList{"set-temperature", "-5.5"} << setpoint;
    Message cooling;
    cooling.type = 4;
    cooling.cooling_on = true;
    QTest::newRow("cooling on") << QStringList{"cooling", "on"} << cooling;
    Message fan;
    fan.type = 7;
    QTest::newRow("fan off") << QStringList{"fan", "off"} << fan;
    Message duty;
    duty.type = 5;
    duty.duty_cycle = 255;
    QTest::newRow("duty 255") << QStringList{"duty", "255"} << duty;
    Message raw;
    raw.type = 8;
    raw.data = QByteArray::fromHex("00ff10");
    QTest::newRow("raw bytes, decimal and hex") << QStringList{"raw", "0", "0xff", "16"} << raw;
}

void Tst_Console::commands_become_records()
{
    QFETCH(QStringList, words);
    QFETCH(Message, record);
    QString error;
    const auto made = command_record(words, &error);
    QVERIFY2(made, qPrintable(error));
    QString difference;
    QVERIFY2(same_record(*made, record, &difference), qPrintable(difference));
}

void Tst_Console::malformed_commands_are_refused_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("message");
    QTest::newRow("set-point too low") << QStringList{"set-temperature", "-51"} << "from -50 to 60";
    QTest::newRow("set-point not a number") << QStringList{"set-temperature", "cold"} << "the set-point";
    QTest::newRow("set-point NaN") << QStringList{"set-temperature", "nan"} << "the set-point";
    QTest::newRow("set-point missing") << QStringList{"set-temperature"} << "usage";
    QTest::newRow("cooling yes") << QStringList{"cooling", "yes"} << "\"on\" or \"off\"";
    QTest::newRow("duty 256") << QStringList{"duty", "256"} << "from 0 to 255";
    QTest::newRow("duty -1") << QStringList{"duty", "-1"} << "from 0 to 255";
    QTest::newRow("duty 1.5") << QStringList{"duty", "1.5"} << "whole number";
    QTest::newRow("raw two bytes") << QStringList{"raw", "1", "2"} << "usage";
    QTest::newRow("raw byte 300") << QStringList{"raw", "1", "2", "300"} << "a raw byte";
    QTest::newRow("unknown command") << QStringList{"reboot"} << "unknown command";
}

void Tst_Console::malformed_commands_are_refused()
{
    QFETCH(QStringList, words);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!command_record(words, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void Tst_Console::capture_settings_become_a_request()
{
    Capture_Settings settings;
    settings.white_gain = QStringLiteral("1.5");
    settings.blue_gain = QStringLiteral("0.00390625");
    settings.shutter_us = QStringLiteral("670740000");
    settings.analog_gain = QStringLiteral("8");
    settings.digital_gain = QStringLiteral("2");
    settings.contrast = QStringLiteral("-100");
    settings.saturation = QStringLiteral("25");
    settings.mode = QStringLiteral("2");
    settings.vflip = true;
    QString error;
    const auto request = capture_record(settings, &error);
    QVERIFY2(request, qPrintable(error));
    QCOMPARE(request->type, quint8(1));
    QCOMPARE(request->white_balance, quint16(384));
    QCOMPARE(request->black_balance, quint16(1));
    QCOMPARE(request->exposure_time, 670740000u);
    QCOMPARE(request->analog_gain, quint8(8));
    QCOMPARE(request->digital_gain, quint8(2));
    QCOMPARE(request->contrast, qint8(-100));
    QCOMPARE(request->saturation, qint8(25));
    QCOMPARE(request->mode, quint8(2));
    QVERIFY(request->vflip);
    QVERIFY(!request->hflip);
}

void Tst_Console::gains_at_the_ends_of_their_ranges_data()
{
    QTest::addColumn<QString>("analog");
    QTest::addColumn<QString>("digital");
    QTest::newRow("analog gain 0: the camera's automatic gain") << "0" << "1";
    QTest::newRow("the highest gains") << "16" << "64";
    QTest::newRow("the lowest fixed gains") << "1" << "1";
}

void Tst_Console::gains_at_the_ends_of_their_ranges()
{
    QFETCH(QString, analog);
    QFETCH(QString, digital);
    Capture_Settings settings;
    settings.analog_gain = analog;
    settings.digital_gain = digital;
    QString error;
    const auto request = capture_record(settings, &error);
    QVERIFY2(request, qPrintable(error));
    QCOMPARE(int(request->analog_gain), analog.toInt());
    QCOMPARE(int(request->digital_gain), digital.toInt());
}

void Tst_Console::capture_settings_out_of_range_are_refused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("gain above 8") << "white" << "8.01" << "the red gain";
    QTest::newRow("negative gain") << "blue" << "-1" << "the blue gain";
    QTest::newRow("shutter longer than any camera's") << "shutter" << "670740001" << "the shutter time";
    QTest::newRow("analog gain -1") << "analog" << "-1" << "the analog gain";
    QTest::newRow("analog gain 17") << "analog" << "17" << "the analog gain";
    QTest::newRow("digital gain 65") << "digital" << "65" << "the digital gain";
    QTest::newRow("contrast 101") << "contrast" << "101" << "the contrast";
    QTest::newRow("mode -1") << "mode" << "-1" << "the sensor mode";
    QTest::newRow("mode past the table") << "mode" << QString::number(sensor_mode_count) << "the sensor mode";
}

void Tst_Console::capture_settings_out_of_range_are_refused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    Capture_Settings settings;
    QString *target = field == "white" ? &settings.white_gain
                      : field == "blue" ? &settings.blue_gain
                      : field == "shutter" ? &settings.shutter_us
                      : field == "analog" ? &settings.analog_gain
                      : field == "digital" ? &settings.digital_gain
                      : field == "contrast" ? &settings.contrast
                                            : &settings.mode;
    *target = value;
    QString error;
    QVERIFY(!capture_record(settings, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void Tst_Console::picture_wait_follows_the_daemons_limit_data()
{
    QTest::addColumn<QString>("shutter_us");
    QTest::addColumn<QString>("red_gain");
    QTest::addColumn<int>("wait_ms");
    // The daemon's default allowance is 10 s; the transfer's margin 20 s.
    QTest::newRow("the default 10 ms: raspiyuv's 8 frames") << "10000" << "1.5" << 10080 + 20000;
    QTest::newRow("60 s: raspiyuv's 8 frames") << "60000000" << "1.5" << 490000 + 20000;
    QTest::newRow("100 s, white balance automatic: rpicam-still's 10 frames") << "100000000" << "0"
                                                                               << 1010000 + 20000;
    QTest::newRow("600 s: raspiyuv's frames of its longest 200 s") << "600000000" << "1.5" << 1610000 + 20000;
    QTest::newRow("the longest any camera takes, automatic: rpicam-still's 10 frames")
        << "670740000" << "0" << 6717400 + 20000;
    QTest::newRow("shutter automatic") << "0" << "1.5" << 10000 + 20000;
}

// Without --timeout capture waits as long as the daemon may let the slower
// of its capture tools run for the request, and then for the transfer.
void Tst_Console::picture_wait_follows_the_daemons_limit()
{
    QFETCH(QString, shutter_us);
    QFETCH(QString, red_gain);
    QFETCH(int, wait_ms);
    Capture_Settings settings;
    settings.shutter_us = shutter_us;
    settings.white_gain = red_gain;
    QString error;
    const auto request = capture_record(settings, &error);
    QVERIFY2(request, qPrintable(error));
    QCOMPARE(picture_wait_ms(*request), wait_ms);
}

void Tst_Console::same_file_by_any_name_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("one name, no file yet") << "new.png" << "new.png" << true;
    QTest::newRow("through ./") << "new.png" << "./new.png" << true;
    QTest::newRow("through a folder and back") << "folder/../new.png" << "new.png" << true;
    QTest::newRow("absolute and relative") << "WORKDIR/new.png" << "new.png" << true;
    QTest::newRow("a link and the file it names") << "link.png" << "old.png" << true;
    QTest::newRow("a link to the folder") << "folder-link/inside.png" << "folder/inside.png" << true;
    QTest::newRow("two files") << "old.png" << "new.png" << false;
    QTest::newRow("one name in two folders") << "folder/new.png" << "new.png" << false;
    QTest::newRow("in a folder that is not there") << "none/new.png" << "none/./new.png" << true;
}

void Tst_Console::same_file_by_any_name()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QTemporaryDir workdir;
    QVERIFY(QDir(workdir.path()).mkdir(QStringLiteral("folder")));
    QFile old_file(workdir.filePath(QStringLiteral("old.png")));
    QVERIFY(old_file.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(workdir.filePath(QStringLiteral("old.png")), workdir.filePath(QStringLiteral("link.png"))));
    QVERIFY(QFile::link(workdir.filePath(QStringLiteral("folder")), workdir.filePath(QStringLiteral("folder-link"))));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workdir.path()));
    const bool found = same_file(first.replace(QStringLiteral("WORKDIR"), workdir.path()), second);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(found, same);
}

void Tst_Console::listen_address_takes_a_host_name_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    QTest::newRow("an IPv4 address") << "127.0.0.1" << "127.0.0.1" << "";
    QTest::newRow("an IPv6 address") << "::1" << "::1" << "";
    QTest::newRow("a host name, IPv4 first") << "localhost" << "127.0.0.1" << "";
    QTest::newRow("a mistyped address") << "127.0.0.300" << "" << "--listen: not an IP address or a host name: 127.0.0.300";
    QTest::newRow("neither") << "local host" << "" << "--listen: not an IP address or a host name: local host";
}

void Tst_Console::listen_address_takes_a_host_name()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, error);
    QString why;
    const auto found = listen_address(text, &why);
    QCOMPARE(found ? found->toString() : QString(), address);
    QCOMPARE(why, error);
}

namespace {

constexpr int link_wait_ms = 5000;

// A device connected to a link that listens on loopback.
struct Linked_Device
{
    Device_Link link;
    QTcpSocket device;

    bool connect()
    {
        const quint16 port = free_loopback_port();
        QString error;
        QSignalSpy connected(&link, &Device_Link::device_connected);
        if (!link.listen(QHostAddress::LocalHost, port, &error))
            return false;
        device.connectToHost(QHostAddress::LocalHost, port);
        return connected.wait(link_wait_ms);
    }

    bool send(const QByteArray &bytes)
    {
        device.write(bytes);
        return device.waitForBytesWritten(link_wait_ms);
    }
};

QByteArray temperature_record(float tec1)
{
    Message record;
    record.type = 6;
    record.temp_tec1 = tec1;
    return framed(struct_toarray(record));
}

} // namespace

void Tst_Console::device_link_tells_a_backlog_data()
{
    QTest::addColumn<QByteArray>("delivery");
    QTest::addColumn<QList<bool>>("more_behind");
    const QByteArray first = temperature_record(1), second = temperature_record(2);
    QTest::newRow("one record") << first << QList<bool>{false};
    QTest::newRow("two in one delivery") << first + second << QList<bool>{true, false};
    QTest::newRow("a record and the start of the next") << first + second.left(20) << QList<bool>{true};
    QTest::newRow("a record that does not decode, then one that does")
        << framed(QByteArray(10, 'x')) + second << QList<bool>{false};
}

// Each record as it is taken says whether more of the device's bytes wait
// behind it: records that come so are a backlog.
void Tst_Console::device_link_tells_a_backlog()
{
    QFETCH(QByteArray, delivery);
    QFETCH(QList<bool>, more_behind);
    QList<bool> seen;
    Linked_Device linked;
    QVERIFY(linked.connect());
    QObject::connect(&linked.link, &Device_Link::record_arrived, &linked.link,
                     [&] { seen.append(linked.link.more_waiting()); });
    QVERIFY(linked.send(delivery));
    QTRY_COMPARE_WITH_TIMEOUT(seen, more_behind, link_wait_ms);
}

// A picture on its way is told of as it comes, and arrives whole once.
void Tst_Console::device_link_tells_how_much_of_a_large_record_has_come()
{
    Linked_Device linked;
    QVERIFY(linked.connect());
    QSignalSpy progress(&linked.link, &Device_Link::progress);
    QSignalSpy arrived(&linked.link, &Device_Link::record_arrived);
    Message picture;
    picture.type = 2;
    picture.data = QByteArray(2 * 1024 * 1024, 'p');
    const QByteArray bytes = framed(struct_toarray(picture));
    QVERIFY(linked.send(bytes.left(bytes.size() / 2)));
    QVERIFY(progress.wait(link_wait_ms));
    QVERIFY(progress.last().at(0).toLongLong() < progress.last().at(1).toLongLong());
    QVERIFY(linked.send(bytes.mid(bytes.size() / 2)));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, link_wait_ms);
    QCOMPARE(progress.last().at(0).toLongLong(), progress.last().at(1).toLongLong());
    QCOMPARE(arrived.first().at(0).value<Message>().data.size(), picture.data.size());
}

// A length beyond any record the device sends can only be a broken stream:
// the connection ends rather than the bytes piling up.
void Tst_Console::device_link_drops_a_stream_no_device_sends()
{
    Linked_Device linked;
    QVERIFY(linked.connect());
    QSignalSpy gone(&linked.link, &Device_Link::device_gone);
    QSignalSpy arrived(&linked.link, &Device_Link::record_arrived);
    QVERIFY(linked.send(QByteArray::fromHex("ffffff00") + QByteArray(1000, 'x')));
    QVERIFY(gone.wait(link_wait_ms));
    QCOMPARE(arrived.count(), 0);
    QVERIFY(!linked.link.connected());
}

void Tst_Console::device_link_closes_in_order_data()
{
    QTest::addColumn<bool>("device_closes");
    QTest::newRow("the device closes its end too") << true;
    QTest::newRow("the device does not") << false;
}

// The device sees the PC's end close while what it still sends is read and
// dropped; the link is closed once the device closes too, or after its 2 s.
// The device is a plain socket, which can go on sending after the PC's end.
void Tst_Console::device_link_closes_in_order()
{
    QFETCH(bool, device_closes);
    Device_Link link;
    const quint16 port = free_loopback_port();
    QString error;
    QVERIFY2(link.listen(QHostAddress::LocalHost, port, &error), qPrintable(error));
    QSignalSpy connected(&link, &Device_Link::device_connected);
    QSignalSpy closed(&link, &Device_Link::closed);
    QSignalSpy arrived(&link, &Device_Link::record_arrived);
    const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(device >= 0);
    const timeval read_limit{link_wait_ms / 1000, 0};
    ::setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::connect(device, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(connected.wait(link_wait_ms));

    link.close_in_order();
    QVERIFY(!link.connected());
    char byte;
    QCOMPARE(::recv(device, &byte, 1, 0), ssize_t(0));
    const QByteArray record = temperature_record(3);
    QCOMPARE(::send(device, record.constData(), size_t(record.size()), MSG_NOSIGNAL), ssize_t(record.size()));
    if (device_closes)
        ::shutdown(device, SHUT_WR);
    QVERIFY(closed.wait(link_wait_ms));
    QCOMPARE(arrived.count(), 0);
    ::close(device);
}

// What the device kept while no PC was there is marked on screen as in the
// CSV and the plot.
void Tst_Console::backlog_is_marked_on_screen()
{
    Message temperatures;
    temperatures.type = 6;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1000000);
    QVERIFY(describe_record(temperatures, time, true).endsWith(QStringLiteral("V  (backlog)")));
    QVERIFY(!describe_record(temperatures, time).contains(QStringLiteral("backlog")));
}

// The capture tool pads rows to 32 pixels and the picture to 16 rows; the
// picture is the top-left width x height of that.
void Tst_Console::picture_padding_is_cropped()
{
    const int width = 33, height = 17;
    const int stride = 3 * padded_width(width);
    QByteArray raw(int(padded_picture_bytes(width, height)), '\xee');
    QCOMPARE(raw.size(), 3 * 64 * 32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            raw[y * stride + 3 * x] = char(x);
            raw[y * stride + 3 * x + 1] = char(y);
            raw[y * stride + 3 * x + 2] = char(7);
        }
    }
    QString error;
    const auto image = picture_image(raw, width, height, &error);
    QVERIFY2(image, qPrintable(error));
    QCOMPARE(image->size(), QSize(width, height));
    QCOMPARE(image->pixel(0, 0), qRgb(0, 0, 7));
    QCOMPARE(image->pixel(32, 16), qRgb(32, 16, 7));
    QCOMPARE(image->pixel(5, 9), qRgb(5, 9, 7));
}

void Tst_Console::picture_of_the_wrong_size_is_refused()
{
    QString error;
    QVERIFY(!picture_image(QByteArray(640 * 480 * 3 - 1, 'x'), 640, 480, &error));
    QVERIFY2(error.contains(QStringLiteral("921599 bytes")) && error.contains(QStringLiteral("921600")),
             qPrintable(error));
    QVERIFY(!picture_image(QByteArray(), 0, 480, &error));
}

void Tst_Console::telemetry_follows_the_records()
{
    Telemetry telemetry;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000000);
    Message setpoint;
    setpoint.type = 9;
    setpoint.target_regulated_temperature = 5;
    QVERIFY(!telemetry.update(setpoint, start));
    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec3 = 12.5f;
    temperatures.temp_mosfet = 40;
    const auto sample = telemetry.update(temperatures, start.addMSecs(2500));
    QVERIFY(sample);
    QCOMPARE(sample->seconds, 2.5);
    QVERIFY(sample->setpoint_known);
    QCOMPARE(sample->setpoint, 5.0f);
    Message hot;
    hot.type = 13;
    QVERIFY(telemetry.update(hot, start.addMSecs(3000))->over_temperature);
    QVERIFY(!telemetry.update(Message(), start.addMSecs(3000)));
    // What the device has not said yet is empty, not 0.
    QCOMPARE(Telemetry::csv_row(telemetry.samples().back(), start).split(',').mid(1),
             QString("0,0,12.5,0,40,0,5,,,,1,0").split(','));
    QCOMPARE(telemetry.samples().size(), size_t(2));
    Message duty;
    duty.type = 11;
    duty.duty_cycle = 0;
    QCOMPARE(Telemetry::csv_row(*telemetry.update(duty, start.addMSecs(3500), true), start).split(',').mid(8),
             QString(",,0,1,1").split(','));
    QCOMPARE(Telemetry::csv_header().split(',').size(), Telemetry::csv_row(telemetry.samples().back(), start).split(',').size());
}

// Records of the backlog carry the connection's time: they are grey dots in a
// band there, with their own legend, and the lines pass them over.
void Tst_Console::plot_marks_the_backlog()
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000000);
    const auto grey_pixels = [](const QImage &plot) {
        int grey = 0;
        for (int y = 0; y < plot.height(); ++y) {
            for (int x = 0; x < plot.width(); ++x)
                grey += QColor(plot.pixel(x, y)) == QColor(120, 120, 120) ? 1 : 0;
        }
        return grey;
    };
    Telemetry with_backlog, without;
    for (int i = 0; i <= 20; ++i) {
        Message temperatures;
        temperatures.type = 6;
        temperatures.temp_tec1 = temperatures.temp_tec2 = temperatures.temp_tec3 = temperatures.temp_tec4 = 10 + i;
        temperatures.temp_mosfet = 40;
        with_backlog.update(temperatures, start.addMSecs(i < 10 ? 0 : 100 * i), i < 10);
        without.update(temperatures, start.addMSecs(100 * i));
    }
    const int marked = grey_pixels(telemetry_plot(with_backlog.samples())), plain = grey_pixels(telemetry_plot(without.samples()));
    QVERIFY2(marked > plain + 30, qPrintable(QStringLiteral("%1 grey pixels against %2").arg(marked).arg(plain)));
}

void Tst_Console::negative_numbers_are_no_options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("contrast");
    QTest::newRow("a negative set-point") << QStringList{"pc", "set-temperature", "-5.5"}
                                          << QStringList{"set-temperature", "-5.5"} << QStringList{};
    QTest::newRow("behind options") << QStringList{"pc", "--timeout", "5", "set-temperature", "-.5"}
                                    << QStringList{"set-temperature", "-.5"} << QStringList{};
    QTest::newRow("an option's value") << QStringList{"pc", "capture", "--contrast", "-10"} << QStringList{"capture"}
                                       << QStringList{"-10"};
    QTest::newRow("an option's value after =") << QStringList{"pc", "capture", "--contrast=-10"}
                                               << QStringList{"capture"} << QStringList{"-10"};
    QTest::newRow("raw bytes") << QStringList{"pc", "raw", "1", "-2", "3"} << QStringList{"raw", "1", "-2", "3"}
                               << QStringList{};
}

void Tst_Console::negative_numbers_are_no_options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, words);
    QFETCH(QStringList, contrast);
    QCommandLineParser parser;
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("s"));
    const QCommandLineOption contrast_option(QStringLiteral("contrast"), QString(), QStringLiteral("n"));
    parser.addOptions({timeout, contrast_option});
    QVERIFY2(parser.parse(protect_negative_numbers(arguments, {"timeout", "contrast"})), qPrintable(parser.errorText()));
    QStringList parsed;
    for (const QString &word : parser.positionalArguments())
        parsed.append(unprotected(word));
    QCOMPARE(parsed, words);
    QCOMPARE(parser.values(contrast_option), contrast);
}

// Four TEC lines often lie on one another: each has its own dash, so that
// the lower ones show through the gaps of the upper.
void Tst_Console::plot_labels_its_axis_and_tells_the_tecs_apart()
{
    Telemetry telemetry;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000000);
    for (int i = 0; i <= 100; ++i) {
        Message temperatures;
        temperatures.type = 6;
        temperatures.temp_tec1 = temperatures.temp_tec2 = temperatures.temp_tec3 = temperatures.temp_tec4 = 10;
        temperatures.temp_mosfet = 40;
        telemetry.update(temperatures, start.addMSecs(100 * i));
    }
    const QImage plot = telemetry_plot(telemetry.samples());
    // The y-axis label stands left of the numbers.
    int dark = 0;
    for (int y = 0; y < plot.height(); ++y) {
        for (int x = 4; x < 24; ++x)
            dark += qGray(plot.pixel(x, y)) < 128 ? 1 : 0;
    }
    QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
    // Along the TECs' common line more than two of their colours show.
    const QColor tecs[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189), QColor(23, 190, 207)};
    std::set<int> seen;
    for (int y = 0; y < plot.height(); ++y) {
        for (int x = 100; x < 800; ++x) {
            const QColor pixel(plot.pixel(x, y));
            for (int i = 0; i < 4; ++i) {
                const int distance = std::abs(pixel.red() - tecs[i].red()) + std::abs(pixel.green() - tecs[i].green())
                                     + std::abs(pixel.blue() - tecs[i].blue());
                if (distance < 30)
                    seen.insert(i);
            }
        }
    }
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
}

// The plot draws text, which needs the toolkit's fonts: a GUI application
// on the offscreen platform.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Tst_Console test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"

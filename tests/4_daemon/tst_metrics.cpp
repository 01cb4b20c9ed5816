#include "1_ground/clock.h"
#include "1_ground/counters.h"
#include "3_uart_link/frame_codec.h"
#include "4_daemon/metrics.h"
#include "log_capture.h"
#include "promtool.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

constexpr int wait_ms = 5000;
constexpr int fast_interval_ms = 2;
constexpr int reading_ms = 1500;
// Fifty writings at the fast interval, all failing alike: none may log again.
constexpr int repeated_failure_window_ms = 50 * fast_interval_ms;

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The line of one metric (name and labels as written), without its value.
QByteArray value_of(const QByteArray &text, const QByteArray &metric)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(metric + ' '))
            return line.mid(metric.size() + 1);
    }
    return QByteArray();
}

Metrics_Snapshot with_temperatures(std::array<float, temperature_frame_field_count> floats)
{
    Metrics_Snapshot snapshot = take_metrics_snapshot(QStringLiteral("1.0"), 0);
    snapshot.temperature_frame = floats;
    return snapshot;
}

} // namespace

class Tst_Metrics : public QObject
{
    Q_OBJECT
private slots:
    void values_as_the_format_spells_them_data();
    void values_as_the_format_spells_them();
    void promtool_accepts_odd_values();
    void short_temperature_frame_keeps_what_it_lacks();
    void file_never_seen_half_written();
    void link_in_place_of_the_temporary_file_not_followed();
    void failure_logged_once_and_last_writing_shows_links_down();
    void recovery_after_a_failure_is_said_once();
    void moments_are_stated_on_the_wall_clock_of_the_snapshot();
};

void Tst_Metrics::values_as_the_format_spells_them_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("spelled");
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << QByteArray("NaN");
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QByteArray("+Inf");
    QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << QByteArray("-Inf");
    QTest::newRow("whole") << 25.0f << QByteArray("25");
    QTest::newRow("negative half") << -5.5f << QByteArray("-5.5");
    QTest::newRow("a tenth, not its float's expansion") << 0.1f << QByteArray("0.1");
    QTest::newRow("the float just above 1") << std::nextafter(1.0f, 2.0f) << QByteArray("1.0000001");
    QTest::newRow("largest float") << std::numeric_limits<float>::max() << QByteArray("3.40282347e+38");
}

void Tst_Metrics::values_as_the_format_spells_them()
{
    QFETCH(float, value);
    QFETCH(QByteArray, spelled);
    const QByteArray text = format_metrics(with_temperatures({value, 0, 0, 0, 0, value}));
    QCOMPARE(value_of(text, "pellucam_temperature_celsius{sensor=\"tec1\"}"), spelled);
    QCOMPARE(value_of(text, "pellucam_measured_voltage_volts"), spelled);
    if (std::isfinite(value))
        QCOMPARE(std::strtof(spelled.constData(), nullptr), value);
}

// Not-a-number, infinities and a version with the characters a label must
// escape, as Prometheus itself reads them.
void Tst_Metrics::promtool_accepts_odd_values()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Metrics_Snapshot snapshot = with_temperatures({nan, inf, -inf, -0.0f, 1e-30f, 12});
    snapshot.version = QStringLiteral("1.0 \"lab\" \\ build\nline");
    snapshot.start_time_ms = 1766390400123;
    snapshot[Counter::last_status_frame_ms] = 1766390401999;
    const QByteArray text = format_metrics(snapshot);
    QVERIFY(text.contains("pellucam_info{version=\"1.0 \\\"lab\\\" \\\\ build\\nline\"} 1\n"));
    QCOMPARE(value_of(text, "pellucam_start_time_seconds"), QByteArray("1766390400.123"));
    QCOMPARE(value_of(text, "pellucam_last_status_frame_timestamp_seconds"), QByteArray("1766390401.999"));
    QString said;
    QVERIFY2(promtool_accepts(text, &said), qPrintable(said + QLatin1Char('\n') + QString::fromUtf8(text)));
}

// The threshold rule may take a temperature frame at 21 bytes: the voltage
// it lacks keeps its last value rather than reading as 0.
void Tst_Metrics::short_temperature_frame_keeps_what_it_lacks()
{
    Message whole;
    whole.type = 6;
    whole.temp_tec1 = -5.5f;
    whole.temp_mosfet = 31.25f;
    whole.measured_voltage = 11.75f;
    const QByteArray whole_frame = status_frame(whole);
    QCOMPARE(whole_frame.size(), 25);
    note_temperature_frame(whole_frame, parse_status_frame(whole_frame));

    Message cut = whole;
    cut.temp_tec1 = -6;
    cut.temp_mosfet = 32;
    cut.measured_voltage = 99;
    const QByteArray cut_frame = status_frame(cut).left(21);
    note_temperature_frame(cut_frame, parse_status_frame(cut_frame));

    const QByteArray text = format_metrics(take_metrics_snapshot(QStringLiteral("1.0"), 0));
    QCOMPARE(value_of(text, "pellucam_temperature_celsius{sensor=\"tec1\"}"), QByteArray("-6"));
    QCOMPARE(value_of(text, "pellucam_temperature_celsius{sensor=\"mosfet\"}"), QByteArray("32"));
    QCOMPARE(value_of(text, "pellucam_measured_voltage_volts"), QByteArray("11.75"));
}

// Read as fast as it goes while the writer rewrites the file every few
// milliseconds with figures of changing length: every read is one whole file.
void Tst_Metrics::file_never_seen_half_written()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pellucam.prom"));
    const int lines = format_metrics(take_metrics_snapshot(QStringLiteral("1.0"), 0)).count('\n');
    QSet<QByteArray> frame_counts;
    int reads = 0;
    {
        Metrics_Writer writer(path, QStringLiteral("1.0"), fast_interval_ms);
        QElapsedTimer reading;
        reading.start();
        for (quint64 round = 1; reading.elapsed() < reading_ms; ++round) {
            set_reading(Counter::status_frames, round * round * 7919);
            set_reading(Counter::queued_bytes, qint64(round % 1000003));
            const QByteArray text = read_file(path);
            if (text.isEmpty() && frame_counts.isEmpty())
                continue;
            ++reads;
            QVERIFY2(text.startsWith("# HELP pellucam_info ") && text.endsWith('\n') && text.count('\n') == lines,
                     text.constData());
            QVERIFY2(text.contains("\npellucam_last_status_frame_timestamp_seconds "), text.constData());
            frame_counts.insert(value_of(text, "pellucam_status_frames_total"));
        }
    }
    set_reading(Counter::status_frames, 0);
    set_reading(Counter::queued_bytes, 0);
    QVERIFY2(frame_counts.size() >= 20, qPrintable(QStringLiteral("%1 versions in %2 reads").arg(frame_counts.size()).arg(reads)));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pellucam.prom")});
}

// Whatever stands where the temporary file goes (a leftover, or a link to
// a file of someone else's) is replaced, never written through.
void Tst_Metrics::link_in_place_of_the_temporary_file_not_followed()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pellucam.prom"));
    const QString other = folder.filePath(QStringLiteral("other"));
    QFile other_file(other);
    QVERIFY(other_file.open(QIODevice::WriteOnly));
    other_file.write("keep me\n");
    other_file.close();
    QVERIFY(QFile::link(other, path + QStringLiteral(".tmp")));

    Write_Failure failure;
    QVERIFY2(write_file_atomically(QFile::encodeName(path), "new\n", &failure), qPrintable(describe(failure)));
    QCOMPARE(read_file(path), QByteArray("new\n"));
    QCOMPARE(read_file(other), QByteArray("keep me\n"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::ReadOther);
}

void Tst_Metrics::failure_logged_once_and_last_writing_shows_links_down()
{
    QTemporaryDir folder;
    {
        const Log_Capture log;
        const QString absent = folder.filePath(QStringLiteral("absent/pellucam.prom"));
        {
            Metrics_Writer writer(absent, QStringLiteral("1.0"), fast_interval_ms);
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("metriky nelze zapsat")), wait_ms);
            QTest::qWait(repeated_failure_window_ms);
        }
        const QStringList failures = log.lines().filter(QStringLiteral("metriky nelze zapsat"));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(absent + QStringLiteral(": open: ")), qPrintable(failures.first()));
    }

    const QString path = folder.filePath(QStringLiteral("pellucam.prom"));
    set_reading(Counter::pc_link_up, 1);
    set_reading(Counter::uart_open, 1);
    {
        Metrics_Writer writer(path, QStringLiteral("1.0"));
        QTRY_COMPARE_WITH_TIMEOUT(value_of(read_file(path), "pellucam_pc_link_up"), QByteArray("1"), wait_ms);
        QCOMPARE(value_of(read_file(path), "pellucam_uart_open"), QByteArray("1"));
    }
    const QByteArray last = read_file(path);
    QCOMPARE(value_of(last, "pellucam_pc_link_up"), QByteArray("0"));
    QCOMPARE(value_of(last, "pellucam_uart_open"), QByteArray("0"));
    set_reading(Counter::pc_link_up, 0);
    set_reading(Counter::uart_open, 0);
}

void Tst_Metrics::recovery_after_a_failure_is_said_once()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("later/pellucam.prom"));
    const Log_Capture log;
    Metrics_Writer writer(path, QStringLiteral("1.0"), fast_interval_ms);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("metriky nelze zapsat")), wait_ms);
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("later")));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("metriky opet zapsany: ") + path), wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(!read_file(path).isEmpty(), wait_ms);
    // Two writings more, each with a figure of its own, neither of them said.
    for (qint64 figure : {7001, 7002}) {
        set_reading(Counter::status_frames, figure);
        QTRY_COMPARE_WITH_TIMEOUT(value_of(read_file(path), "pellucam_status_frames_total"), QByteArray::number(figure),
                                  wait_ms);
    }
    set_reading(Counter::status_frames, 0);
    QCOMPARE(log.lines().filter(QStringLiteral("metriky nelze zapsat")).size(), 1);
    QCOMPARE(log.lines().filter(QStringLiteral("metriky opet zapsany")).size(), 1);
}

// The start and the counters' moments are kept on the monotonic clock and
// stated at the snapshot, so that a wall clock set meanwhile is followed;
// "none" stays 0.
void Tst_Metrics::moments_are_stated_on_the_wall_clock_of_the_snapshot()
{
    const qint64 now = monotonic_ms();
    set_reading(Counter::capture_started_ms, now - 5000);
    set_reading(Counter::capture_deadline_ms, now + 7000);
    set_reading(Counter::last_status_frame_ms, 0);
    const Metrics_Snapshot s = take_metrics_snapshot(QStringLiteral("1.0"), now - 60000);
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(qAbs(s.start_time_ms - (wall - 60000)) < 1000);
    QVERIFY(qAbs(s[Counter::capture_started_ms] - (wall - 5000)) < 1000);
    QCOMPARE(s[Counter::capture_deadline_ms] - s[Counter::capture_started_ms], qint64(12000));
    QCOMPARE(s[Counter::last_status_frame_ms], qint64(0));
    set_reading(Counter::capture_started_ms, 0);
    set_reading(Counter::capture_deadline_ms, 0);
}

QTEST_GUILESS_MAIN(Tst_Metrics)
#include "tst_metrics.moc"

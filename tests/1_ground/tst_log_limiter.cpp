// The limit on repeated log lines: the phrase a line is counted by, how many
// lines of one phrase are written in an interval, and the summary of the rest.

#include "1_ground/log_limiter.h"

#include <QtTest>

#include <thread>
#include <vector>

namespace {

// The README's bound: 5 lines of a phrase in 10 s.
constexpr int lines_per_phrase = 5;
// The default-constructed Log_Limiter carries its own figures, and the tests that use it pass only
// while those equal these two. A change of the default has to be made here as well.
constexpr qint64 interval_ms = 10000;

} // namespace

class Tst_Log_Limiter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slot with the _data suffix first to fill a table, then runs the slot
    // without the suffix once for each row.
    void phrase_is_the_fixed_text_data();
    void phrase_is_the_fixed_text();
    void noise_at_line_rate_writes_a_few_lines_and_a_summary();
    void phrases_are_limited_apart_and_again_after_the_interval();
    void phrases_beyond_the_bound_share_one_count();
    void threads_together_get_the_same_limit();
};

void Tst_Log_Limiter::phrase_is_the_fixed_text_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("phrase");
    // Each row ends the phrase before its first detail and drops the colon or space in between, so
    // lines that differ only in a number, path or address fall under one count.
    QTest::newRow("type after a colon") << "nic prijato: typ 7" << "nic prijato";
    QTest::newRow("path") << "seriovy port otevren /dev/ttyAMA0" << "seriovy port otevren";
    QTest::newRow("address") << "tcp nelze pripojit 127.0.0.1:65500: Connection refused" << "tcp nelze pripojit";
    QTest::newRow("number") << "raspiyuv skoncil s chybou 2" << "raspiyuv skoncil s chybou";
    QTest::newRow("quoted") << "QObject: \"x\"" << "QObject";
    QTest::newRow("no detail") << "vyfoceno" << "vyfoceno";
}

void Tst_Log_Limiter::phrase_is_the_fixed_text()
{
    QFETCH(QString, line);
    QFETCH(QString, phrase);
    QCOMPARE(log_phrase(line), phrase);
}

// Random bytes at line rate: about 850 "nic prijato" lines a second, for 20 s.
void Tst_Log_Limiter::noise_at_line_rate_writes_a_few_lines_and_a_summary()
{
    Log_Limiter limiter;
    int written = 0;
    std::vector<Log_Limiter::Summary> summaries;
    constexpr int lines = 850 * 20;
    for (int i = 0; i < lines; ++i) {
        const qint64 now = qint64(i) * 20000 / lines;
        const Log_Limiter::Verdict verdict = limiter.admit(QtWarningMsg, QStringLiteral("nic prijato: typ %1").arg(i % 256), now);
        written += verdict.write ? 1 : 0;
        summaries.insert(summaries.end(), verdict.summaries.begin(), verdict.summaries.end());
    }
    // The last line comes at 19998 ms, so no later line closes the second interval and its summary
    // has to be asked for.
    const std::vector<Log_Limiter::Summary> last = limiter.ended(20000);
    summaries.insert(summaries.end(), last.begin(), last.end());
    QCOMPARE(written, 2 * lines_per_phrase);
    QCOMPARE(int(summaries.size()), 2);
    QCOMPARE(summaries[0].type, QtWarningMsg);
    // Of the 8500 lines in an interval 5 are written, which leaves 8495 for the summary.
    QCOMPARE(summaries[0].line, QStringLiteral("vynechano opakovani: \"nic prijato\" %1x za poslednich 10 s")
                                    .arg(lines / 2 - lines_per_phrase));
    QCOMPARE(summaries[1].line, summaries[0].line);
    // A summary is handed out once: with no new lines, a later call has nothing to report.
    QVERIFY(limiter.ended(40000).empty());
}

void Tst_Log_Limiter::phrases_are_limited_apart_and_again_after_the_interval()
{
    Log_Limiter limiter(2, 1000);
    const auto write = [&](const char *line, qint64 now) {
        return limiter.admit(QtInfoMsg, QString::fromLatin1(line), now).write;
    };
    QVERIFY(write("prikaz: typ 3", 0));
    QVERIFY(write("prikaz: typ 4", 10));
    QVERIFY(!write("prikaz: typ 3", 20));
    QVERIFY(write("vyfoceno", 30));
    QVERIFY(write("vyfoceno", 40));
    QVERIFY(!write("vyfoceno", 50));
    // The first "vyfoceno" came at 30 ms, exactly 1000 ms before this line, and an interval counts
    // as over at its full length. One "prikaz" line therefore brings the summaries of both phrases
    // and is itself written under a fresh count.
    const Log_Limiter::Verdict next = limiter.admit(QtInfoMsg, QStringLiteral("prikaz: typ 5"), 1030);
    QVERIFY(next.write);
    QCOMPARE(int(next.summaries.size()), 2);
    QCOMPARE(next.summaries[0].line, QStringLiteral("vynechano opakovani: \"prikaz\" 1x za poslednich 1 s"));
    QCOMPARE(next.summaries[1].line, QStringLiteral("vynechano opakovani: \"vyfoceno\" 1x za poslednich 1 s"));
}

void Tst_Log_Limiter::phrases_beyond_the_bound_share_one_count()
{
    Log_Limiter limiter(1, 1000, 4);
    int written = 0;
    for (int i = 0; i < 100; ++i)
        written += limiter.admit(QtWarningMsg, QStringLiteral("phrase %1 x").arg(QChar('a' + i % 26)), 0).write ? 1 : 0;
    // The first 4 of the 26 phrases get a count of their own and write one line each; the other 22
    // share a fifth count that writes one. All lines come at 0 ms, so the remaining 95 are held
    // back.
    QCOMPARE(written, 4 + 1);
    const std::vector<Log_Limiter::Summary> summaries = limiter.ended(1000);
    // The four separate phrases left lines out too, so the shared summary is looked for by its
    // name and not by its position.
    QVERIFY(std::any_of(summaries.begin(), summaries.end(),
                        [](const Log_Limiter::Summary &s) { return s.line.contains(QLatin1String("\"ostatni\"")); }));
}

void Tst_Log_Limiter::threads_together_get_the_same_limit()
{
    Log_Limiter limiter;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The four threads share one limiter at time 0, so no interval ends while they run. Counts
        // updated without a guard could let more than 5 lines through or lose some of the 40000.
        threads.emplace_back([&limiter, &written] {
            for (int i = 0; i < 10000; ++i)
                written += limiter.admit(QtWarningMsg, QStringLiteral("nic odeslano: typ 9"), 0).write ? 1 : 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(written.load(), lines_per_phrase);
    const std::vector<Log_Limiter::Summary> summaries = limiter.ended(interval_ms);
    QCOMPARE(int(summaries.size()), 1);
    // The spaces around the number make 39995 match as a whole figure, not as part of a longer
    // one.
    QVERIFY(summaries[0].line.contains(QStringLiteral(" %1x ").arg(40000 - lines_per_phrase)));
}

QTEST_GUILESS_MAIN(Tst_Log_Limiter)
#include "tst_log_limiter.moc"

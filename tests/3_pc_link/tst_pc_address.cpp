/*
 * Checks how the PC's configured address becomes a list of addresses to try. is_host_name() is
 * tested by itself on the form of a text; Pc_Address is driven by find(), and each call is
 * answered by one ready() or failed() signal. A scripted resolver supplies the look-up results in
 * order and records the names asked for, so the outcome does not depend on the network. The last
 * test goes through the system's resolver instead.
 */
#include "3_pc_link/pc_address.h"
#include "3_pc_link/system_resolver.h"
#include "log_capture.h"
#include "scripted_resolver.h"

#include <QtTest>

namespace {

// The README's bounds: 8 addresses of a name in one attempt, 3 s a look-up.
constexpr int addresses_per_attempt = 8;
constexpr int lookup_ms = 3000;

} // namespace

// Listeners are connected before find() is called, since an IP address is answered within the call
// itself; look-ups of names are waited for.
class Tst_Pc_Address : public QObject
{
    Q_OBJECT
private slots:
    void host_names_by_their_form_data();
    void host_names_by_their_form();
    void ip_address_is_used_as_it_is();
    void name_is_looked_up_at_every_attempt_ipv4_first();
    void many_addresses_are_bounded();
    void localhost_resolves_through_the_system();
};

void Tst_Pc_Address::host_names_by_their_form_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("is_name");
    QTest::newRow("one label") << "localhost" << true;
    QTest::newRow("dotted, with hyphens and digits") << "lab-pc2.example.org" << true;
    QTest::newRow("trailing dot") << "lab-pc.example.org." << true;
    QTest::newRow("label of 63") << QString(63, QLatin1Char('a')) + ".lab" << true;
    QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ".lab" << false;
    // Three labels of 63 with their dots make 192 characters, so 61 more give 253 and 62 give 254.
    // Both last labels are within 63 themselves, which leaves the total length to decide.
    const QString three_labels = (QString(63, QLatin1Char('a')) + '.').repeated(3);
    QTest::newRow("253 in all") << three_labels + QString(61, QLatin1Char('b')) << true;
    QTest::newRow("254 in all") << three_labels + QString(62, QLatin1Char('b')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a blank") << "lab pc" << false;
    QTest::newRow("underscore") << "lab_pc" << false;
    QTest::newRow("label starting with a hyphen") << "lab.-pc" << false;
    QTest::newRow("label ending with a hyphen") << "lab-.pc" << false;
    QTest::newRow("empty label") << "lab..pc" << false;
    // Digits and dots would pass as labels, yet the text is refused, so a slip in an IP address is
    // not looked up as a name.
    QTest::newRow("a mistyped IP address") << "127.0.0.256" << false;
    QTest::newRow("a shell's word") << "pc;reboot" << false;
}

void Tst_Pc_Address::host_names_by_their_form()
{
    QFETCH(QString, text);
    QFETCH(bool, is_name);
    QCOMPARE(is_host_name(text), is_name);
}

void Tst_Pc_Address::ip_address_is_used_as_it_is()
{
    auto *resolver = new Scripted_Resolver({});
    Pc_Address address(QStringLiteral("127.0.0.1"), resolver);
    QList<QList<QHostAddress>> found;
    connect(&address, &Pc_Address::ready, this, [&found](const QList<QHostAddress> &a) { found.append(a); });
    address.find();
    // No waiting: ready() must have come before find() returned, once, with this single address.
    QCOMPARE(found, QList<QList<QHostAddress>>{{QHostAddress(QHostAddress::LocalHost)}});
    QVERIFY(resolver->names().isEmpty());
}

// Every address of a name, IPv4 first; a failure is logged once per reason.
void Tst_Pc_Address::name_is_looked_up_at_every_attempt_ipv4_first()
{
    Log_Capture log;
    const QHostAddress first(QStringLiteral("127.0.0.1")), second(QStringLiteral("127.0.0.2"));
    const QHostAddress six(QStringLiteral("::1"));
    const QString not_found = QStringLiteral("Host not found");
    // One entry per attempt: two failures, two successes, a failure, and a name with only an IPv6
    // address. The third entry puts IPv6 first, so the order expected below has to come from
    // Pc_Address.
    auto *resolver = new Scripted_Resolver({{{}, not_found},
                                            {{}, not_found},
                                            {{six, first, second}, {}},
                                            {{first}, {}},
                                            {{}, not_found},
                                            {{six}, {}}});
    Pc_Address address(QStringLiteral("lab-pc"), resolver);
    QList<QList<QHostAddress>> found;
    connect(&address, &Pc_Address::ready, this, [&found](const QList<QHostAddress> &a) { found.append(a); });
    QSignalSpy failed(&address, &Pc_Address::failed);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int before = found.size() + failed.size();
        address.find();
        // Waits for this attempt's single outcome before starting the next, which keeps attempts
        // and scripted entries in step.
        QTRY_COMPARE_WITH_TIMEOUT(found.size() + failed.size(), before + 1, 1000);
    }
    // Six attempts, six look-ups: a result is not kept for the next attempt, so a changed address
    // is picked up.
    QCOMPARE(resolver->names(), (QStringList{"lab-pc", "lab-pc", "lab-pc", "lab-pc", "lab-pc", "lab-pc"}));
    QCOMPARE(failed.size(), 3);
    // IPv4 moves ahead while the two IPv4 addresses keep the resolver's order; an IPv6 address
    // alone is still passed on.
    QCOMPARE(found, (QList<QList<QHostAddress>>{{first, second, six}, {first}, {six}}));
    // Three failures but two lines: the second repeats the first's reason and stays silent, while
    // the fifth attempt is logged again because successes came between.
    QCOMPARE(log.count(QStringLiteral("tcp nelze najit adresu pc lab-pc: Host not found")), 2);
}

void Tst_Pc_Address::many_addresses_are_bounded()
{
    QList<QHostAddress> many;
    for (int i = 1; i <= 3 * addresses_per_attempt; ++i)
        many.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)));
    Pc_Address address(QStringLiteral("lab-pc"), new Scripted_Resolver({{many, {}}}));
    QList<QList<QHostAddress>> found;
    connect(&address, &Pc_Address::ready, this, [&found](const QList<QHostAddress> &a) { found.append(a); });
    address.find();
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 1000);
    QCOMPARE(found.first(), many.mid(0, addresses_per_attempt));
}

void Tst_Pc_Address::localhost_resolves_through_the_system()
{
    Pc_Address address(QStringLiteral("localhost"), new System_Resolver);
    QList<QList<QHostAddress>> found;
    connect(&address, &Pc_Address::ready, this, [&found](const QList<QHostAddress> &a) { found.append(a); });
    address.find();
    // A real look-up may take its whole 3 s; the extra second is for delivering the signal.
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, lookup_ms + 1000);
    QVERIFY(!found.first().isEmpty());
    for (const QHostAddress &each : found.first())
        QVERIFY2(each.isLoopback(), qPrintable(each.toString()));
}

// The timed waits process events, so this main's QCoreApplication is needed; no display is.
QTEST_GUILESS_MAIN(Tst_Pc_Address)
#include "tst_pc_address.moc"

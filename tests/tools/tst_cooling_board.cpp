#include "cooling_board.h"
#include "fake_pc.h"

#include <QtTest>

class Tst_Cooling_Board : public QObject
{
    Q_OBJECT
private slots:
    void answers_each_command_data();
    void answers_each_command();
    void cooling_pulls_toward_the_setpoint_and_drifts_back();
    void reports_crossing_the_maximum_with_hysteresis();
};

void Tst_Cooling_Board::answers_each_command_data()
{
    QTest::addColumn<Message>("command");
    QTest::addColumn<int>("answer_type");
    QTest::addColumn<Message>("answer");

    Message command, answer;
    command.type = 3;
    command.target_regulated_temperature = -7.25f;
    answer.type = 9;
    answer.target_regulated_temperature = -7.25f;
    QTest::newRow("3 gives 9") << command << 9 << answer;

    command = Message();
    answer = Message();
    command.type = 4;
    command.cooling_on = true;
    answer.type = 10;
    answer.cooling_on = true;
    QTest::newRow("4 gives 10") << command << 10 << answer;

    command = Message();
    answer = Message();
    command.type = 5;
    command.duty_cycle = 77;
    answer.type = 11;
    answer.duty_cycle = 77;
    QTest::newRow("5 gives 11") << command << 11 << answer;

    command = Message();
    answer = Message();
    command.type = 7;
    command.fan_on = true;
    answer.type = 12;
    answer.fan_on = true;
    QTest::newRow("7 gives 12") << command << 12 << answer;

    command = Message();
    answer = Message();
    command.type = 8;
    command.data = QByteArray("xyz");
    answer.type = 14;
    answer.data = QByteArray("xyz");
    QTest::newRow("8 gives 14, echoing the bytes") << command << 14 << answer;

    command = Message();
    command.type = 6;
    QTest::newRow("6 has no answer") << command << 0 << Message();
}

void Tst_Cooling_Board::answers_each_command()
{
    QFETCH(Message, command);
    QFETCH(int, answer_type);
    QFETCH(Message, answer);
    Cooling_Board board{Cooling_Board::Settings()};
    const auto reply = board.answer(command);
    QCOMPARE(bool(reply), answer_type != 0);
    if (reply) {
        QString difference;
        QVERIFY2(same_record(*reply, answer, &difference), qPrintable(difference));
    }
}

void Tst_Cooling_Board::cooling_pulls_toward_the_setpoint_and_drifts_back()
{
    Cooling_Board board{Cooling_Board::Settings()};
    Message setpoint;
    setpoint.type = 3;
    setpoint.target_regulated_temperature = 5;
    board.answer(setpoint);
    Message cooling;
    cooling.type = 4;
    cooling.cooling_on = true;
    board.answer(cooling);

    const float ambient = board.temperatures().temp_tec1;
    for (int i = 0; i < 300; ++i)
        board.advance(0.1);
    const Message cold = board.temperatures();
    QVERIFY(cold.temp_tec1 < 7 && cold.temp_tec1 >= 5);
    QVERIFY(cold.temp_mosfet > ambient);

    cooling.cooling_on = false;
    board.answer(cooling);
    for (int i = 0; i < 300; ++i)
        board.advance(0.1);
    QVERIFY(board.temperatures().temp_tec1 > cold.temp_tec1 + 5);
}

void Tst_Cooling_Board::reports_crossing_the_maximum_with_hysteresis()
{
    Cooling_Board::Settings hot_room;
    hot_room.ambient = 25;
    hot_room.max_temperature = 30;
    hot_room.hysteresis = 3;
    Cooling_Board board(hot_room);
    QVERIFY(!board.over_temperature_change());

    // Full power with the fan off heats the MOSFET past the maximum.
    Message cooling;
    cooling.type = 4;
    cooling.cooling_on = true;
    board.answer(cooling);
    std::optional<Message> change;
    for (int i = 0; i < 600 && !change; ++i) {
        board.advance(0.1);
        change = board.over_temperature_change();
    }
    QVERIFY(change);
    QCOMPARE(change->type, quint8(13));

    cooling.cooling_on = false;
    board.answer(cooling);
    bool went_below_the_maximum_first = false;
    for (int i = 0; i < 600 && !(change = board.over_temperature_change()); ++i) {
        board.advance(0.1);
        went_below_the_maximum_first = went_below_the_maximum_first || board.temperatures().temp_mosfet < 29;
    }
    QVERIFY(change);
    QCOMPARE(change->type, quint8(15));
    QVERIFY(went_below_the_maximum_first);
    QVERIFY(board.temperatures().temp_mosfet <= 27);

    board.force_over_temperature(true);
    QCOMPARE(board.over_temperature_change()->type, quint8(13));
    board.force_over_temperature(false);
    QCOMPARE(board.over_temperature_change()->type, quint8(15));
}

QTEST_GUILESS_MAIN(Tst_Cooling_Board)
#include "tst_cooling_board.moc"

#ifndef PELLUCAM_COOLING_BOARD_H
#define PELLUCAM_COOLING_BOARD_H

#include "2_record/message.h"

#include <QVector>

#include <optional>

// A simple thermal model of the TEC cooling board: with cooling on, the four
// TEC temperatures move toward the set-point as far as the duty cycle's power
// reaches, faster with the fan on; with cooling off they drift back toward
// ambient. It answers commands as the board's firmware does and reports
// crossing its maximum temperature.
class Cooling_Board
{
public:
    struct Settings
    {
        double ambient = 25;
        double max_temperature = 70;
        double hysteresis = 5;
    };

    explicit Cooling_Board(const Settings &settings);

    void advance(double seconds);

    // The status record that answers a command, if the command has one.
    std::optional<Message> answer(const Message &command);

    // The temperatures and voltage now, as a type-6 record.
    Message temperatures() const;

    // A type-13 or type-15 record when the over-temperature state changes.
    std::optional<Message> over_temperature_change();
    // The type-13 or type-15 record of the state last reported.
    Message over_temperature_state() const;
    void force_over_temperature(bool forced);

private:
    double power() const;
    double hottest() const;

    Settings settings;
    double tec[4];
    double mosfet;
    float setpoint = 20;
    bool cooling_on = false;
    bool fan_on = false;
    quint8 duty_cycle = 200;
    bool forced_over = false;
    bool reported_over = false;
};

#endif

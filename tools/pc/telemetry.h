#ifndef PELLUCAM_TELEMETRY_H
#define PELLUCAM_TELEMETRY_H

#include "2_record/message.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The cooling system's state as the records tell it, over the session.
class Telemetry
{
public:
    struct Sample
    {
        double seconds;
        float tec[4];
        float mosfet;
        float voltage;
        float setpoint;
        bool setpoint_known;
        bool cooling_on;
        bool cooling_known;
        bool fan_on;
        bool fan_known;
        int duty_cycle;
        bool duty_known;
        bool over_temperature;
        bool over_temperature_known;
        // Kept by the device while the PC was away and sent in a burst at the
        // connection: its time is the burst's, not its own.
        bool from_backlog;
    };

    // Returns the sample the record makes, if it changes the state.
    std::optional<Sample> update(const Message &record, const QDateTime &time, bool from_backlog = false);
    const std::vector<Sample> &samples() const { return history; }

    // A field the device has not reported yet is left empty.
    static QString csv_header();
    static QString csv_row(const Sample &sample, const QDateTime &time);

private:
    QDateTime start;
    Sample state{};
    bool temperatures_known = false;
    std::vector<Sample> history;
};

#endif

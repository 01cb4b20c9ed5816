#ifndef PELLUCAM_OVER_TEMPERATURE_H
#define PELLUCAM_OVER_TEMPERATURE_H

#include "2_record/message.h"

#include <QElapsedTimer>

// Over-temperature episodes as the microcontroller reports them (frame 13
// starts one, frame 15 ends it; both come again and again while they hold),
// for the log: the start is logged with the last temperatures reported,
// since frame 13 carries none of its own.
class Over_Temperature_Episode
{
public:
    enum class Change { none, started, ended };

    // Follows every status record; logs the start of an episode.
    Change follow(const Message &status);

    // How long the episode that just ended lasted.
    qint64 lasted_ms() const { return lasted; }

private:
    bool over = false;
    QElapsedTimer since_start;
    qint64 lasted = 0;
    Message last_temperatures;
    bool temperatures_known = false;
};

#endif

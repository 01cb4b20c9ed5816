#ifndef PELLUCAM_TEST_PICTURE_REQUEST_H
#define PELLUCAM_TEST_PICTURE_REQUEST_H

#include "2_record/message.h"

// A picture request as the control PC sends it, built up by what a test
// sets; every setting not named stays as a default record has it (zero).
//   Message record = Picture_Request().white_balance(384, 300).shutter_us(500).gains(2, 1).hflip();
class Picture_Request
{
public:
    Picture_Request() { record.type = picture_request_type; }

    // Both gains in units of 1/256 (384 is 1.5).
    Picture_Request &white_balance(quint16 red, quint16 blue)
    {
        record.white_balance = red;
        record.black_balance = blue;
        return *this;
    }
    Picture_Request &shutter_us(quint32 exposure_time)
    {
        record.exposure_time = exposure_time;
        return *this;
    }
    Picture_Request &gains(quint8 analog, quint8 digital)
    {
        record.analog_gain = analog;
        record.digital_gain = digital;
        return *this;
    }
    Picture_Request &contrast(qint8 value)
    {
        record.contrast = value;
        return *this;
    }
    Picture_Request &saturation(qint8 value)
    {
        record.saturation = value;
        return *this;
    }
    Picture_Request &mode(quint8 value)
    {
        record.mode = value;
        return *this;
    }
    Picture_Request &hflip()
    {
        record.hflip = true;
        return *this;
    }
    Picture_Request &vflip()
    {
        record.vflip = true;
        return *this;
    }

    operator Message() const { return record; }

private:
    Message record;
};

#endif

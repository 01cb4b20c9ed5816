/*
 * Supplies a fixed list of named records that cover the edges of the wire format. wire_records()
 * builds the list anew on each call, and the position in it is what ties a record to its recorded
 * bytes: both the writing and the checking side walk it in the same order. A changed, added or
 * moved entry therefore no longer matches the recordings until they are written again.
 */
#ifndef PELLUCAM_TEST_WIRE_RECORDS_H
#define PELLUCAM_TEST_WIRE_RECORDS_H

#include "2_record/message.h"

#include <limits>
#include <vector>

// The records whose wire bytes a Qt 5 and a Qt 6 build recorded
// (data/records-qt5.bin, data/records-qt6.bin, by write_wire_records), in
// this order, each behind its length prefix: every field at its edges, both
// kinds of empty payload, the floats' special values, a payload of every
// byte value.
struct Wire_Record
{
    // Points at a string literal, so it needs no owner and stays valid in copies.
    const char *name;
    Message record;
};

// Inline because the header is included by more than one program source and defines the function
// itself.
inline std::vector<Wire_Record> wire_records()
{
    using limits = std::numeric_limits<float>;
    std::vector<Wire_Record> all;

    all.push_back({"default record, null payload", Message()});

    // A non-null array of size 0: its length goes out as 0, where the default record's null
    // payload gives ffffffff.
    Message empty;
    empty.data = QByteArray("");
    all.push_back({"empty payload", empty});

    Message status;
    status.type = 6;
    status.temp_tec1 = 21.5f;
    status.temp_tec2 = 22.25f;
    status.temp_tec3 = -3.75f;
    // 0.1 has no exact binary form, so this field shows whether the float is widened to a double
    // bit for bit.
    status.temp_tec4 = 0.1f;
    status.temp_mosfet = 40.125f;
    status.measured_voltage = 12.03f;
    status.target_regulated_temperature = -10;
    status.cooling_on = true;
    status.fan_on = true;
    status.duty_cycle = 87;
    status.uc_connected = true;
    all.push_back({"status record", status});

    Message request;
    request.type = picture_request_type;
    request.analog_gain = 8;
    request.digital_gain = 1;
    request.saturation = -100;
    request.contrast = 100;
    request.exposure_time = 1000000;
    request.mode = 3;
    request.white_balance = 384;
    request.black_balance = 256;
    request.vflip = true;
    all.push_back({"picture request", request});

    Message highest;
    highest.temp_tec1 = limits::max();
    highest.temp_tec2 = limits::lowest();
    highest.temp_tec3 = limits::min();
    // The smallest value above zero; it would become 0 if denormals were flushed on the way.
    highest.temp_tec4 = limits::denorm_min();
    highest.temp_mosfet = -limits::denorm_min();
    // The next float after 1, which is lost if a single bit of precision is dropped.
    highest.measured_voltage = 1 + limits::epsilon();
    // Equal to 0 in a comparison, but its sign bit shows in the bytes.
    highest.target_regulated_temperature = -0.0f;
    highest.cooling_on = true;
    highest.fan_on = true;
    highest.duty_cycle = 255;
    highest.uc_connected = true;
    highest.type = 255;
    highest.analog_gain = 255;
    highest.digital_gain = 255;
    highest.saturation = 127;
    highest.contrast = -128;
    highest.exposure_time = 0xffffffffu;
    highest.mode = 255;
    highest.white_balance = 0xffff;
    // One less than the white balance, so that exchanging the two neighbours shows.
    highest.black_balance = 0xfffe;
    highest.vflip = true;
    highest.hflip = true;
    all.push_back({"every field at its edge", highest});

    Message special;
    special.temp_tec1 = limits::infinity();
    special.temp_tec2 = -limits::infinity();
    special.temp_tec3 = limits::quiet_NaN();
    all.push_back({"infinities and NaN", special});

    Message reply;
    reply.type = picture_reply_type;
    reply.exposure_time = 500;
    reply.hflip = true;
    // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
    // The payload starts with a zero byte, so code that treats it as a C string would lose it all.
    for (int value = 0; value < 256; ++value)
        reply.data.append(char(value));
    all.push_back({"picture reply, every byte value", reply});

    return all;
}

#endif

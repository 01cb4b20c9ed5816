#ifndef PELLUCAM_MESSAGE_H
#define PELLUCAM_MESSAGE_H

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

#include <cstdint>

// The one record that crosses the whole system: the cooling controller's
// state, the camera settings of a picture, a type code and a payload.
struct Message
{
    float temp_tec1 = 0;
    float temp_tec2 = 0;
    float temp_tec3 = 0;
    float temp_tec4 = 0;
    float temp_mosfet = 0;
    float measured_voltage = 0;
    float target_regulated_temperature = 0;
    bool cooling_on = false;
    uint8_t duty_cycle = 0;
    bool uc_connected = false;
    bool fan_on = false;
    quint8 type = 0;
    quint8 analog_gain = 0;
    quint8 digital_gain = 0;
    qint8 saturation = 0;
    qint8 contrast = 0;
    quint32 exposure_time = 0;
    quint8 mode = 0;
    quint16 black_balance = 0;
    quint16 white_balance = 0;
    bool vflip = false;
    bool hflip = false;
    QByteArray data;
};

Q_DECLARE_METATYPE(Message)

// The record types the PC link and the camera deal in; the others are the
// UART's frame types (uart_link/frame_codec.h).
constexpr quint8 picture_request_type = 1;
constexpr quint8 picture_reply_type = 2;

// The memory a record held in a queue takes, its payload included: what the
// bounds on requests held on their way and waiting count.
inline qint64 held_bytes(const Message &message)
{
    return qint64(sizeof(Message)) + message.data.size();
}

// Registers the record for queued connections under the name "Message".
void register_message_type();

// Writes the one-line dump of a record to the debug log; a payload kept
// elsewhere (a picture in its file) is told by its size.
void printoutmessage(const Message &message, qint64 payload_size = -1);

// An encoded record without its payload: seven doubles, fifteen narrow fields
// and the payload's length field.
constexpr int encoded_record_header_size = 80;

QByteArray struct_toarray(const Message &to_array);

// The first encoded_record_header_size bytes of struct_toarray: everything but
// the payload's bytes, so that a large payload need not be copied behind it.
// A payload kept elsewhere is announced by its size.
QByteArray encode_record_header(const Message &to_array, qint64 payload_size = -1);

// Lenient: fields missing from a short input come out as zero.
Message struct_fromarray(const QByteArray &to_struct);

// Strict: true only when every field and the announced payload were present.
bool decode_complete_record(const QByteArray &to_struct, Message *decoded);

// Every encoded record travels behind its size, in this many bytes.
constexpr int length_prefix_size = 4;

QByteArray size_tobytes(quint32 cislo);

// The caller guarantees at least four bytes.
quint32 size_frombytes(const QByteArray &zprava);

#endif

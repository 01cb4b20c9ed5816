#ifndef PELLUCAM_FRAME_COLLECTOR_H
#define PELLUCAM_FRAME_COLLECTOR_H

#include "3_uart_link/frame_codec.h"

#include <QByteArray>

// Status frames by the threshold rule, the frames having no marker or length:
// a frame is whatever has come in once at least min_status_frame_size bytes
// are there, even beyond them; a temperature frame, once its
// max_status_frame_size bytes are. A UART hands a frame over in pieces as
// they come (16, 5 and 4 bytes of a temperature frame): taken at 21 bytes,
// the frame would lose its last float and its last four bytes would start
// the next frame wrong.
class Frame_Collector
{
public:
    // True when this delivery completes a frame.
    bool take(const QByteArray &delivery, QByteArray *frame);
    void clear() { collected.clear(); }

    // Longer than any single frame: such a frame held bytes of more than one.
    static constexpr int merged_size = max_status_frame_size + 1;

private:
    QByteArray collected;
};

#endif

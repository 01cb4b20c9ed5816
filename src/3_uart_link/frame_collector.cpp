#include "3_uart_link/frame_collector.h"

bool Frame_Collector::take(const QByteArray &delivery, QByteArray *frame)
{
    collected.append(delivery);
    if (collected.isEmpty() || collected.size() < status_frame_size(quint8(collected.at(0))))
        return false;
    frame->clear();
    frame->swap(collected);
    return true;
}

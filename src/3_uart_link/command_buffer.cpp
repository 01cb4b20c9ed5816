#include "3_uart_link/command_buffer.h"

#include <algorithm>

Command_Buffer::Command_Buffer(size_t max_commands)
    : max_commands(max_commands)
{
}

Command_Buffer::Pushed Command_Buffer::push(int type, const QByteArray &frame)
{
    Pushed pushed;
    const std::lock_guard<std::mutex> locked(lock);
    pushed.was_empty = waiting.empty();
    if (waiting.size() >= max_commands)
        pushed.gave_way = give_way(type);
    waiting.push_back({type, frame});
    ++waiting_of_type[type];
    return pushed;
}

int Command_Buffer::give_way(int type)
{
    auto gone = waiting.begin();
    if (waiting_of_type[type] > 0)
        gone = std::find_if(waiting.begin(), waiting.end(), [type](const Waiting &w) { return w.type == type; });
    const int gone_type = gone->type;
    --waiting_of_type[gone_type];
    waiting.erase(gone);
    return gone_type;
}

bool Command_Buffer::take(QByteArray *frame)
{
    const std::lock_guard<std::mutex> locked(lock);
    if (waiting.empty())
        return false;
    *frame = waiting.front().frame;
    --waiting_of_type[waiting.front().type];
    waiting.pop_front();
    return true;
}

size_t Command_Buffer::clear()
{
    const std::lock_guard<std::mutex> locked(lock);
    const size_t count = waiting.size();
    waiting.clear();
    waiting_of_type.clear();
    return count;
}

size_t Command_Buffer::size() const
{
    const std::lock_guard<std::mutex> locked(lock);
    return waiting.size();
}

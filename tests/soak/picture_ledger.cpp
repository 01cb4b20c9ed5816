#include "picture_ledger.h"

#include "3_capture/legacy_tool.h"
#include "picture_request.h"
#include "standins.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

// Every request alike but for its mode and number.
Message picture_request(int mode, quint32 id)
{
    return Picture_Request().mode(quint8(mode)).white_balance(384, 300).gains(1, 1).shutter_us(id);
}

} // namespace

bool Picture_Ledger::make_expected(const QString &folder)
{
    for (int mode : {small_mode, large_mode}) {
        const QByteArray command = "cd '" + folder.toLocal8Bit() + "' && PATH='" STANDIN_DIR "':\"$PATH\" "
                                   + "PELLUCAM_CAMERA=" + soak_camera + " " + quick_standins().toLatin1() + " "
                                   + capture_command(picture_request(mode, 0)).toLatin1();
        if (std::system(command.constData()) != 0)
            return false;
        QFile file(QDir(folder).filePath(QStringLiteral("output.rgb")));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        expected[mode] = file.readAll();
        // Removed so that a next command that writes no picture fails at the open above, instead
        // of passing off this mode's picture as its own.
        file.remove();
    }
    return true;
}

// Now and then one the tool hangs on, fails, or serves large.
int Picture_Ledger::mode_for(quint32 id)
{
    // The first remainder that fits decides: 45 leaves 6 by 13 and 3 by 7, and so is a failing
    // request, not a large one.
    if (id % 23 == 11)
        return hanging_mode;
    if (id % 13 == 6)
        return failing_mode;
    if (id % 7 == 3)
        return large_mode;
    return small_mode;
}

Message Picture_Ledger::request_for(quint32 id, const Asked &asked)
{
    pictures[id] = asked;
    Message m = picture_request(asked.mode, id);
    m.data = asked.payload;
    return m;
}

Message Picture_Ledger::ask(int mode)
{
    // Entries are not removed, so the size gives the next free number. Counting from 1 leaves 0
    // free to mean a record that answers no request.
    const quint32 id = quint32(pictures.size()) + 1;
    Asked asked;
    asked.mode = mode >= 0 ? mode : mode_for(id);
    asked.payload = QByteArrayLiteral("soak request ") + QByteArray::number(id);
    return request_for(id, asked);
}

Message Picture_Ledger::ask_to_be_cut()
{
    const quint32 id = quint32(pictures.size()) + 1;
    Asked asked;
    asked.mode = small_mode;
    asked.payload = QByteArrayLiteral("soak request ") + QByteArray::number(id);
    asked.cut_by_drop = true;
    return request_for(id, asked);
}

bool Picture_Ledger::take_reply(const Message &record)
{
    if (record.exposure_time == 0)
        return false;
    const auto asked = pictures.find(record.exposure_time);
    if (asked == pictures.end()) {
        ++outcomes.unasked;
        return true;
    }
    // A second reply is counted here and still judged below, so the outcomes may add up to more
    // than was asked.
    if (asked->second.answered)
        ++outcomes.duplicated;
    asked->second.answered = true;
    const int mode = asked->second.mode;
    const Camera_Model &frame = *camera_model(soak_camera);
    const bool planned_failure = mode == failing_mode || mode == hanging_mode;
    // The payload coming back is the mark of a failed capture. Whether that is right depends on
    // the mode, so a planned failure that returns a picture ends up as wrong.
    if (planned_failure && record.data == asked->second.payload)
        ++outcomes.failed_as_planned;
    else if (!planned_failure && same_pixels(record.data, expected[mode], frame.width, frame.height))
        ++outcomes.whole;
    else if (record.data == asked->second.payload)
        ++outcomes.failed_otherwise;
    else
        ++outcomes.wrong;
    return true;
}

Picture_Ledger::Tally Picture_Ledger::tally() const
{
    Tally tally = outcomes;
    tally.asked = int(pictures.size());
    for (const auto &asked : pictures) {
        if (!asked.second.answered)
            (asked.second.cut_by_drop ? tally.cut : tally.unanswered)++;
    }
    return tally;
}

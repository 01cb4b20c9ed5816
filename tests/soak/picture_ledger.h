#ifndef PELLUCAM_SOAK_PICTURE_LEDGER_H
#define PELLUCAM_SOAK_PICTURE_LEDGER_H

#include "2_record/message.h"

#include <QByteArray>
#include <QString>

#include <map>

// Sensor modes the stand-in serves as asked, and those it is told to fail or hang on.
constexpr int small_mode = 7, large_mode = 2, failing_mode = 5, hanging_mode = 6;
// The camera the stand-in plays; the padding of its pictures is whatever the
// tool's buffer held.
constexpr char soak_camera[] = "imx219";

// The pictures the PC asked for and what came back: each request carries its
// number as its shutter time, which the reply carries back, and a payload of
// its own, which a failed capture returns. A picture is compared with the
// one the stand-in makes for its mode, pixel for pixel.
class Picture_Ledger
{
public:
    // The stand-in's own picture of each mode served, made in the folder;
    // false when it made none.
    bool make_expected(const QString &folder);

    // The next request, in the mode its number gives unless one is asked for.
    Message ask(int mode = -1);
    // A request that a drop will cut off: it is not answered.
    Message ask_to_be_cut();
    // False for a record that is no reply (noise of type 2 has no number).
    bool take_reply(const Message &record);

    struct Tally
    {
        int asked = 0, whole = 0, failed_as_planned = 0, failed_otherwise = 0, wrong = 0, cut = 0, unanswered = 0,
            unasked = 0, duplicated = 0;
    };
    Tally tally() const;

private:
    struct Asked
    {
        int mode;
        QByteArray payload;
        bool cut_by_drop = false;
        bool answered = false;
    };
    Message request_for(quint32 id, const Asked &asked);
    static int mode_for(quint32 id);

    std::map<int, QByteArray> expected;
    std::map<quint32, Asked> pictures;
    Tally outcomes;
};

#endif

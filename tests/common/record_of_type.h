#ifndef PELLUCAM_TEST_RECORD_OF_TYPE_H
#define PELLUCAM_TEST_RECORD_OF_TYPE_H

#include "2_record/message.h"

// A record of this type, every other field as a default record has it (zero).
inline Message record_of_type(quint8 type)
{
    Message m;
    m.type = type;
    return m;
}

#endif

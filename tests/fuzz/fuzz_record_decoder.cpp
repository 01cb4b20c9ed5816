// The record decoder on anything the PC could send: it never reads outside
// the input, the lenient decoder agrees with the strict one, and a whole
// record survives being encoded and decoded again.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_log();
    const QByteArray bytes = fuzz_bytes(data, size);
    Message strict;
    const bool complete = decode_complete_record(bytes, &strict);
    FUZZ_CHECK(same_record(struct_fromarray(bytes), strict));
    // Whole: every field there, and the payload its length field announces
    // (all ones for none).
    const quint32 length = size >= size_t(encoded_record_header_size)
                               ? size_frombytes(bytes.mid(encoded_record_header_size - 4, 4))
                               : 0;
    FUZZ_CHECK(complete == (size >= size_t(encoded_record_header_size)
                            && (length == 0xffffffffu || size - encoded_record_header_size >= length)));
    if (complete) {
        const QByteArray again = struct_toarray(strict);
        FUZZ_CHECK(again.size() == encoded_record_header_size + strict.data.size());
        Message back;
        FUZZ_CHECK(decode_complete_record(again, &back));
        FUZZ_CHECK(same_record(back, strict));
    }
    printoutmessage(strict);
    return 0;
}

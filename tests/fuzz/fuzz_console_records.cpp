// The console's reading of the device's records: whatever decodes is
// described, followed by the telemetry, and a picture made of its payload at
// the size its fields ask for, all without a fault.

#include "fuzz_support.h"
#include "picture.h"
#include "record_text.h"
#include "telemetry.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_log();
    const QByteArray bytes = fuzz_bytes(data, size);
    Message record;
    if (!decode_complete_record(bytes, &record))
        return 0;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1766318400000);
    FUZZ_CHECK(!describe_record(record, at).isEmpty());
    Telemetry telemetry;
    for (int i = 0; i < 3; ++i) {
        if (const auto sample = telemetry.update(record, at.addSecs(i)))
            FUZZ_CHECK(!Telemetry::csv_row(*sample, at).isEmpty());
    }
    QString error;
    const int width = int(record.exposure_time % 70000) - 10;
    const int height = int(record.white_balance % 70) - 2;
    const auto image = picture_image(record.data, width, height, &error);
    if (!image)
        FUZZ_CHECK(!error.isEmpty());
    else
        FUZZ_CHECK(image->width() == width && image->height() == height);
    return 0;
}

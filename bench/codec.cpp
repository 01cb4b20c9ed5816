// The record codec alone, against a plain copy of the same bytes.

#include "bench_common.h"

#include "2_record/message.h"

#include <cstring>
#include <functional>
#include <utility>

namespace {

constexpr int runs = 7;

// Time per operation in each run, the codec's and the copy's runs taken in turn.
template <typename Codec, typename Copy>
std::pair<std::vector<double>, std::vector<double>> per_operation_ns(int repeats, Codec codec, Copy copy)
{
    std::vector<double> codec_times, copy_times;
    for (int run = 0; run < runs; ++run) {
        for (auto [work, times] : {std::make_pair(std::function<void()>(codec), &codec_times),
                                   std::make_pair(std::function<void()>(copy), &copy_times)}) {
            const int64_t start = now_ns();
            for (int i = 0; i < repeats; ++i)
                work();
            times->push_back(double(now_ns() - start) / repeats);
        }
    }
    return {codec_times, copy_times};
}

volatile int sink;

QByteArray plain_copy(const QByteArray &bytes)
{
    QByteArray copy(bytes.size(), Qt::Uninitialized);
    std::memcpy(copy.data(), bytes.constData(), size_t(bytes.size()));
    return copy;
}

Table_Row row(const QString &part, const QString &figure, const std::pair<std::vector<double>, std::vector<double>> &times,
              bool targeted)
{
    const Spread codec = spread_of(times.first), copy = spread_of(times.second);
    const bool large = codec.median > 1e6;
    const double unit = large ? 1e6 : 1;
    const Spread codec_shown{codec.median / unit, codec.low / unit, codec.high / unit};
    const Spread copy_shown{copy.median / unit, copy.low / unit, copy.high / unit};
    const double ratio = codec.median / copy.median;
    return {part, figure + (large ? QStringLiteral(", ms") : QStringLiteral(", ns")), show(codec_shown, large ? 2 : 0),
            show(copy_shown, large ? 2 : 0), show(ratio, 2), targeted ? QStringLiteral("<= 1.1") : QString(),
            targeted ? verdict(ratio, 1.1) : QString()};
}

} // namespace

std::vector<Table_Row> codec_benchmark()
{
    Message status;
    status.type = 6;
    status.temp_tec1 = 21.5f;
    status.measured_voltage = 12;
    Message picture;
    picture.type = 2;
    picture.mode = 2;
    picture.data = QByteArray(24364032, 'p');

    std::vector<Table_Row> rows;
    for (const auto &[name, record, repeats] :
         {std::make_tuple(QStringLiteral("codec, status record"), status, 200000),
          std::make_tuple(QStringLiteral("codec, 24.4 MB picture record"), picture, 5)}) {
        const QByteArray encoded = struct_toarray(record);
        const bool targeted = record.type == 2;
        const auto copy = [&] { sink = plain_copy(encoded).size(); };
        rows.push_back(row(name, QStringLiteral("encode"),
                           per_operation_ns(repeats, [&] { sink = struct_toarray(record).size(); }, copy), targeted));
        rows.push_back(row(name, QStringLiteral("decode"),
                           per_operation_ns(repeats, [&] { sink = struct_fromarray(encoded).data.size(); }, copy),
                           targeted));
    }
    return rows;
}

// The record codec alone, against a plain copy of the same bytes.

#include "bench_common.h"

#include "message.h"

#include <cstring>

namespace {

constexpr int runs = 7;

template <typename Work>
double per_operation_ns(int repeats, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const int64_t start = now_ns();
        for (int i = 0; i < repeats; ++i)
            work();
        times.push_back(double(now_ns() - start) / repeats);
    }
    return median(times);
}

volatile int sink;

QByteArray plain_copy(const QByteArray &bytes)
{
    QByteArray copy(bytes.size(), Qt::Uninitialized);
    std::memcpy(copy.data(), bytes.constData(), size_t(bytes.size()));
    return copy;
}

Table_Row row(const QString &part, const QString &figure, double codec_ns, double copy_ns, const QString &target)
{
    const bool large = codec_ns > 1e6;
    const auto show = [&](double ns) { return large ? QString::number(ns / 1e6, 'f', 2) : QString::number(ns, 'f', 0); };
    return {part, figure + (large ? QStringLiteral(", ms") : QStringLiteral(", ns")), show(codec_ns), show(copy_ns),
            QString::number(codec_ns / copy_ns, 'f', 2), target};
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
        const double encode = per_operation_ns(repeats, [&] { sink = struct_toarray(record).size(); });
        const double copy = per_operation_ns(repeats, [&] { sink = plain_copy(encoded).size(); });
        rows.push_back(row(name, QStringLiteral("encode"), encode, copy, targeted ? QStringLiteral("<= 2") : QString()));
        const double decode = per_operation_ns(repeats, [&] { sink = struct_fromarray(encoded).data.size(); });
        rows.push_back(row(name, QStringLiteral("decode"), decode, copy, targeted ? QStringLiteral("<= 2") : QString()));
    }
    return rows;
}

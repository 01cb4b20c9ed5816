#include "wire_records.h"

#include <QFile>

#include <cstdio>

// Writes the wire bytes of wire_records() to FILE as the PC link sends them,
// each record behind its length prefix: data/records-qtN.bin is this
// program's output on a Qt N build.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    QFile out(QFile::decodeName(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], qPrintable(out.errorString()));
        return 1;
    }
    for (const Wire_Record &wire : wire_records()) {
        const QByteArray encoded = struct_toarray(wire.record);
        out.write(size_tobytes(quint32(encoded.size())) + encoded);
    }
    return out.flush() ? 0 : 1;
}

#include "2_record/picture_file.h"
#include "3_pc_link/outgoing_queue.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Every target, the 32-bit ones included, is built with 64-bit time_t and
// off_t: Debian 13's 32-bit libraries take them so, and the picture's file
// and offsets are handed to the kernel as off_t.
static_assert(sizeof(time_t) == 8, "time_t is 64 bits wide (_TIME_BITS=64 on 32-bit targets)");
static_assert(sizeof(off_t) == 8, "off_t is 64 bits wide (_FILE_OFFSET_BITS=64 on 32-bit targets)");
static_assert(sizeof(timeval::tv_sec) == 8, "struct timeval holds 64-bit seconds");
static_assert(sizeof(timespec::tv_sec) == 8, "struct timespec holds 64-bit seconds");

namespace {

// Past what a 32-bit off_t or size reaches: 4 GiB and a page, sparse, so
// that it costs the disk only its marker.
constexpr qint64 large_file_bytes = (qint64(4) << 30) + 4096;
constexpr qint64 marker_offset = large_file_bytes - 16;
const QByteArray marker("end of the file.");
// Replies never give way, whatever the bound; this one holds the file.
constexpr qint64 queue_bound = qint64(8) << 30;

} // namespace

class Test_Large_Files : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(directory.isValid());
        path = directory.filePath(QStringLiteral("output.rgb"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY2(fd >= 0, strerror(errno));
        const bool written = ::pwrite(fd, marker.constData(), size_t(marker.size()), off_t(marker_offset)) == marker.size();
        const int error = errno;
        ::close(fd);
        if (!written)
            QSKIP(qPrintable(QStringLiteral("this file system takes no sparse file of 4 GiB: %1").arg(strerror(error))));
    }

    void a_picture_file_past_4_GiB_has_its_whole_size()
    {
        QString error;
        const Picture_File file = Picture_File::open(path, &error);
        QVERIFY2(file.is_open(), qPrintable(error));
        QCOMPARE(file.size(), large_file_bytes);
    }

    // The queue reads a picture's stretch at its offset in the file (pread);
    // the same offset goes to sendfile when the socket takes it directly.
    void the_queue_reads_a_stretch_past_4_GiB()
    {
        QString error;
        const Picture_File file = Picture_File::open(path, &error);
        QVERIFY2(file.is_open(), qPrintable(error));
        Outgoing_Queue queue(queue_bound);
        Outgoing_Queue::Dropped dropped;
        const QByteArray header(16, 'h');
        queue.push_reply(header, QByteArray(), &dropped, 1, file);
        QVERIFY(dropped.empty());
        // The record's head, length prefix included, goes first.
        const qint64 head_bytes = queue.next(header.size() * 2).size;
        QVERIFY(head_bytes >= header.size());
        queue.written(head_bytes + marker_offset);

        const Outgoing_Queue::Next next = queue.next(marker.size());
        QCOMPARE(next.file, file.descriptor());
        QCOMPARE(next.file_offset, marker_offset);
        QCOMPARE(next.size, qint64(marker.size()));
        qint64 size = 0;
        QByteArray chunk;
        const char *bytes = queue.next_bytes(marker.size(), &size, &chunk);
        QCOMPARE(size, qint64(marker.size()));
        QCOMPARE(QByteArray(bytes, int(size)), marker);
    }

    // What the kernel says the time is past 2038 fits.
    void a_time_past_2038_fits()
    {
        const time_t past_2038 = time_t(1) << 32;
        tm broken_down {};
        QVERIFY(::gmtime_r(&past_2038, &broken_down) != nullptr);
        QCOMPARE(broken_down.tm_year + 1900, 2106);
    }

private:
    QTemporaryDir directory;
    QString path;
};

QTEST_GUILESS_MAIN(Test_Large_Files)
#include "tst_large_files.moc"

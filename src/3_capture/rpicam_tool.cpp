/*
 * Runs the libcamera stack's still tool and gives its picture the layout raspiyuv's has. The
 * constructor starts a --list-cameras run, whose end either stores the camera or marks the listing
 * failed; make_ready() starts a failed one again when a request comes late enough. prepare() takes
 * the sensor mode and the picture's size from the stored camera, and written_picture() pads the
 * file by that same size, so both depend on a listing that has succeeded.
 */
#include "3_capture/rpicam_tool.h"

#include "3_capture/sensor_modes.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// The legacy -100..100 scale, 0 the default, to the tool's 0.0 and up, 1.0
// the default: -100 is the least, 100 twice the default. The legacy tool
// keeps its default for a value beyond its scale (and says so), and so does
// this.
constexpr int legacy_max_level = 100;

QString level(qint8 legacy)
{
    // 50 gives 1.5, -100 gives 0, and 120 is off the scale and gives 1. The level is widened to
    // int before qAbs(), since -128 has no positive counterpart in a qint8.
    return number(qAbs(int(legacy)) > legacy_max_level ? 1 : 1 + legacy / 100.0);
}

// The tool's own first words (" (No cameras available!)"), printable and
// bounded, since they are outside text in the log.
QString quoted_first_line(const QByteArray &answer)
{
    // Trimmed before the cut, so that leading blank lines do not leave an empty first line, and
    // again after it for a carriage return or spaces at the line's end.
    QByteArray line = answer.trimmed();
    const int end = line.indexOf('\n');
    line = (end < 0 ? line : line.left(end)).trimmed().left(max_quoted_answer_bytes);
    for (char &c : line) {
        // Bytes from 0x80 up fail one of the two tests whether char is signed or not, so an
        // accented letter in UTF-8 becomes one question mark for each of its bytes.
        if (c < ' ' || c > '~')
            c = '?';
    }
    return line.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromLatin1(line));
}

// A file's descriptor, closed when it goes.
struct Descriptor
{
    // -1 after a failed open, which the destructor passes over. A Descriptor must not be copied,
    // as each copy would close the same fd.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads or writes all of size, as the system allows; false with errno set.
bool read_all(int fd, char *into, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::read(fd, into + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The end of the file leaves errno as it was, so EIO is set to give the caller's
            // message a cause. It comes up here if the file shrinks after its size was checked.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool write_all(int fd, const char *from, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        // A write may take fewer bytes than it was offered; the loop goes on from where it
        // stopped.
        const ssize_t n = ::write(fd, from + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool rpicam_settings_fixed(const Message &request)
{
    return request.exposure_time > 0 && rpicam_gain(request) > 0 && request.white_balance > 0
           && request.black_balance > 0;
}

int rpicam_capture_time_limit_ms(const Message &request, int allowance_ms)
{
    // A single setting left at 0 is enough to raise the count from 1 frame to 10.
    const int frames = rpicam_settings_fixed(request) ? rpicam_fixed_frames : rpicam_automatic_frames;
    return frames_time_limit_ms(request, frames, rpicam_longest_shutter_us, allowance_ms);
}

int rpicam_gain(const Message &request)
{
    // Analog 4 with digital 2 gives 8, 4 with 0 gives 4, and 0 with 2 stays 0.
    return int(request.analog_gain) * qMax(1, int(request.digital_gain));
}

QString rpicam_command(const QString &program, const Message &request, const Listed_Camera &camera)
{
    QString command = program + QStringLiteral(" -n -t 1 --immediate -e rgb -o ") + QLatin1String(unpadded_picture_file_name);
    command += QStringLiteral(" --awbgains ") + number(request.white_balance / 256.0) + QLatin1Char(',')
               + number(request.black_balance / 256.0);
    command += QStringLiteral(" --shutter ") + QString::number(request.exposure_time);
    command += QStringLiteral(" --gain ") + QString::number(rpicam_gain(request));
    command += QStringLiteral(" --contrast ") + level(request.contrast);
    command += QStringLiteral(" --saturation ") + level(request.saturation);
    Listed_Camera::Mode mode {};
    // mode is read only when the mapping has filled it. A mode the camera lacks has been turned
    // away by prepare() before this.
    if (map_sensor_mode(camera, request.mode, &mode) == Mode_Mapping::mapped)
        command += QStringLiteral(" --mode %1:%2:%3").arg(mode.width).arg(mode.height).arg(mode.bit_depth);
    // Always given, whatever the mode: pad_picture() accepts only a file of exactly this size.
    command += QStringLiteral(" --width %1 --height %2").arg(camera.width).arg(camera.height);
    if (request.hflip)
        command += QStringLiteral(" --hflip");
    if (request.vflip)
        command += QStringLiteral(" --vflip");
    return command;
}

// A stretch of rows at a time: read whole, then spread out to their padded
// places from the last, so that no row is overwritten before it has moved.
// Plain system calls: this copy is most of the daemon's share of a capture.
bool pad_picture(const QString &from, const QString &to, int width, int height, QString *error)
{
    // Reads errno, so it must be called before anything else can change it.
    const auto failed = [error](const QString &path) {
        *error = QStringLiteral("%1: %2").arg(path, qt_error_string(errno));
        return false;
    };
    const Descriptor in{::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0)
        return failed(from);
    const qint64 row_bytes = 3LL * width;
    // Checked before the target is opened, so a picture of the wrong size leaves the target
    // untouched.
    if (qint64(status.st_size) != row_bytes * height) {
        *error = QStringLiteral("%1 ma %2 bajtu, snimek %3x%4 jich ma %5")
                     .arg(from).arg(qint64(status.st_size)).arg(width).arg(height).arg(row_bytes * height);
        return false;
    }
    const Descriptor out{::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (out.fd < 0)
        return failed(to);
    const qint64 padded_row_bytes = 3LL * padded_width(width);
    // A row 4056 pixels wide is 12168 bytes and 12192 when padded, so 86 rows fit the buffer. At
    // least one row is taken, or a row longer than the buffer would leave the loop standing still.
    const int rows_at_a_time = int(qMax<qint64>(1, padding_buffer_bytes / padded_row_bytes));
    std::vector<char> buffer(size_t(padded_row_bytes * rows_at_a_time));
    char *const rows = buffer.data();
    for (int row = 0; row < padded_height(height); row += rows_at_a_time) {
        const int stretch = qMin(rows_at_a_time, padded_height(height) - row);
        // The picture's own rows in this stretch; the rest are the blank rows at the bottom. For
        // 2592x1944, padded to 1952 rows and taken 134 at a time, the last stretch starts at row
        // 1876 and has 76 rows, 68 of them pictured and 8 blank. The lower bound serves a stretch
        // that starts beyond the picture.
        const int pictured = qBound(0, height - row, stretch);
        if (!read_all(in.fd, rows, row_bytes * pictured))
            return failed(from);
        for (int i = pictured - 1; i >= 0; --i) {
            // memmove, as a row's old and new places overlap: at a width of 4056, row 1 moves by
            // only 24 bytes.
            std::memmove(rows + i * padded_row_bytes, rows + i * row_bytes, size_t(row_bytes));
            // The buffer still holds bytes of other rows here, so the padding has to be cleared
            // each time.
            std::memset(rows + i * padded_row_bytes + row_bytes, 0, size_t(padded_row_bytes - row_bytes));
        }
        std::memset(rows + pictured * padded_row_bytes, 0, size_t((stretch - pictured) * padded_row_bytes));
        if (!write_all(out.fd, rows, padded_row_bytes * stretch))
            return failed(to);
    }
    return true;
}

Rpicam_Tool::Rpicam_Tool(const QString &program, int allowance_ms, QObject *parent)
    : Capture_Tool(program, allowance_ms, parent)
{
    listing_process = new Capture_Process(this);
    connect(listing_process, &Capture_Process::finished, this, &Rpicam_Tool::listing_finished);
    start_listing();
}

bool Rpicam_Tool::make_ready()
{
    // A failure more recent than the retry time counts as ready: prepare() then refuses the
    // request at once, and nothing waits for a listing that is not running.
    if (listing == Listing::failed && since_failed_listing.elapsed() >= camera_listing_retry_ms)
        start_listing();
    return listing != Listing::running;
}

void Rpicam_Tool::start_listing()
{
    listing = Listing::running;
    // Both output streams go into the file, so that the tool's complaint can be quoted in the log.
    const QByteArray command = program.toLatin1() + " --list-cameras > " + camera_listing_file_name + " 2>&1";
    listing_process->start(command, camera_listing_time_limit_ms);
}

QString Rpicam_Tool::listing_failure(const Capture_Outcome &outcome) const
{
    if (!outcome.started)
        return QStringLiteral("nelze spustit");
    if (outcome.timed_out)
        return QStringLiteral("neskoncil do %1 ms").arg(camera_listing_time_limit_ms);
    // The wait status describes only a run that started and ended by itself, so the other two
    // cases are ruled out first.
    if (WIFEXITED(outcome.wait_status))
        return QStringLiteral("skoncil s chybou %1").arg(WEXITSTATUS(outcome.wait_status));
    return QStringLiteral("ukoncen signalem %1").arg(WTERMSIG(outcome.wait_status));
}

void Rpicam_Tool::listing_finished(Capture_Outcome outcome)
{
    QFile file(QString::fromLatin1(camera_listing_file_name));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(max_camera_listing_bytes) : QByteArray();
    file.close();
    file.remove();
    // Only a run that succeeded is parsed; a failed one's text is read just for the quote.
    const std::optional<Listed_Camera> found = outcome.succeeded() ? parse_camera_listing(text) : std::nullopt;
    QString why;
    if (!outcome.succeeded())
        why = listing_failure(outcome) + quoted_first_line(text);
    else if (!found)
        why = QStringLiteral("zadna kamera") + quoted_first_line(text);
    else if (padded_picture_bytes(found->width, found->height) > max_picture_bytes)
        why = QStringLiteral("snimek %1x%2 je prilis velky").arg(found->width).arg(found->height);
    // An empty reason means the camera is usable. Once known it stays so, since only a failed
    // listing is started again.
    if (!why.isEmpty()) {
        qWarning().noquote() << "nelze zjistit kameru:" << program << "--list-cameras" << why;
        advise_if_missing(outcome);
        listing = Listing::failed;
        since_failed_listing.start();
    } else {
        camera = *found;
        qInfo().noquote() << "kamera:" << camera.sensor << QStringLiteral("%1x%2,").arg(camera.width).arg(camera.height)
                          << "rezimu snimace" << camera.modes.size();
        listing = Listing::known;
    }
    // Emitted after a failure as well, and only once listing is set, because prepare() decides by
    // it.
    emit ready();
}

std::optional<Capture_Run> Rpicam_Tool::prepare(const Message &request)
{
    if (listing != Listing::known) {
        qWarning().noquote() << "kamera neznama, snimek nevyfocen";
        return std::nullopt;
    }
    Listed_Camera::Mode mode {};
    switch (map_sensor_mode(camera, request.mode, &mode)) {
    case Mode_Mapping::lacking:
        qWarning().noquote() << "rezim snimace" << request.mode << "kamera" << camera.sensor << "nema";
        return std::nullopt;
    case Mode_Mapping::left_to_tool:
        qInfo().noquote() << "rezim snimace" << request.mode << "nema obdobu mezi rezimy kamery, vybere jej"
                          << program;
        break;
    case Mode_Mapping::mapped:
    case Mode_Mapping::automatic:
        break;
    }
    // Both files must go: a left-over unpadded one of the right size would pass pad_picture()'s
    // check as this run's picture.
    if (!remove_left_over(picture_file_name) || !remove_left_over(unpadded_picture_file_name))
        return std::nullopt;
    return Capture_Run{rpicam_command(program, request, camera).toLatin1(), time_limit_ms(request)};
}

int Rpicam_Tool::time_limit_ms(const Message &request) const
{
    return rpicam_capture_time_limit_ms(request, allowance_ms);
}

Picture_File Rpicam_Tool::written_picture(QString *failure)
{
    QString error;
    const bool padded = pad_picture(QString::fromLatin1(unpadded_picture_file_name),
                                    QString::fromLatin1(picture_file_name), camera.width, camera.height, &error);
    // Removed whether or not the padding worked; it is of no further use.
    QFile::remove(QString::fromLatin1(unpadded_picture_file_name));
    if (!padded) {
        *failure = QStringLiteral("nelze doplnit snimek na rozlozeni raspiyuv: %1").arg(error);
        // A failed copy may have written part of the target, which must not be taken for a
        // picture.
        QFile::remove(QString::fromLatin1(picture_file_name));
        return Picture_File();
    }
    return open_picture(failure);
}

/*
 * Draws the session's samples as a chart of fixed size. A first pass over the samples finds the
 * ranges of the axes, from which point maps seconds and degrees to pixels; grid, ticks, lines and
 * backlog dots all go through it. Samples from the backlog count for the ranges but are kept off
 * the lines, and draw_backlog adds them at the end. With no samples the axes are still drawn, over
 * their smallest ranges.
 */
#include "telemetry_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Sample = Telemetry::Sample;
using To_Point = std::function<QPointF(double seconds, double value)>;

// Records kept while the PC was away all arrive at the connection: their
// temperatures stand as grey dots in a band there, not on the lines.
void draw_backlog(QPainter &painter, const std::vector<Sample> &samples, const To_Point &point, const QRect &area,
                  int legend_y)
{
    const int legend_x = area.right() + 16;
    const QColor backlog_grey(120, 120, 120);
    bool any = false;
    for (const Sample &sample : samples) {
        if (!sample.from_backlog)
            continue;
        any = true;
        // Only x is wanted here, and it does not depend on the value, so 0 will do.
        const double x = point(sample.seconds, 0).x();
        // The fill is translucent, so the grid shows through and the bands of a burst's samples,
        // nearly at the same x, build up to a darker one.
        painter.fillRect(QRectF(x - 4, area.top(), 8, area.height()),
                         QColor(160, 160, 160, 50));
        painter.setPen(Qt::NoPen);
        painter.setBrush(backlog_grey);
        for (float value : {sample.tec[0], sample.tec[1], sample.tec[2], sample.tec[3], sample.mosfet})
            painter.drawEllipse(QPointF(x, point(sample.seconds, double(value)).y()), 2.5, 2.5);
    }
    // Without backlog samples the legend gets no entry for them.
    if (!any)
        return;
    painter.setBrush(backlog_grey);
    painter.drawEllipse(QPointF(legend_x + 15, legend_y), 3, 3);
    painter.setPen(Qt::black);
    painter.drawText(legend_x + 38, legend_y + 5, QStringLiteral("backlog"));
    painter.drawText(legend_x + 38, legend_y + 21, QStringLiteral("(no own time)"));
}

} // namespace

QImage telemetry_plot(const std::vector<Sample> &samples)
{
    const QSize size(1000, 580);
    const QRect area(80, 40, 730, 460);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The starting values are the least the axes cover, and they keep the divisors in point above
    // zero: end is at least 1, and high - low at least 40 after the rounding below.
    double low = 0, high = 30, end = 1;
    for (const Sample &s : samples) {
        for (float value : {s.tec[0], s.tec[1], s.tec[2], s.tec[3], s.mosfet}) {
            low = std::min(low, double(value));
            high = std::max(high, double(value));
        }
        if (s.setpoint_known) {
            low = std::min(low, double(s.setpoint));
            high = std::max(high, double(s.setpoint));
        }
        end = std::max(end, s.seconds);
    }
    // Rounds outwards to a multiple of 5 and adds 5 degrees of margin: a lowest value of -7.3
    // gives -15, a highest of 31 gives 40.
    low = std::floor(low / 5) * 5 - 5;
    high = std::ceil(high / 5) * 5 + 5;
    // Pixel rows grow downwards, so the value is taken off the bottom. With low -5, high 35 and
    // end 100, the point (50, 15) lands at x = 80 + 365 = 445 and y = 499 - 230 = 269.
    const To_Point point = [&](double seconds, double value) {
        return QPointF(area.left() + area.width() * seconds / end,
                       area.bottom() - area.height() * (value - low) / (high - low));
    };

    painter.setPen(QColor(220, 220, 220));
    // Since low and high are multiples of 5, the last grid line falls on high itself. The pen
    // alternates between grey for the line and black for its label.
    for (double value = low; value <= high; value += 5) {
        painter.drawLine(point(0, value), point(end, value));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, point(0, value).y() - 8, area.left() - 8, 16), Qt::AlignRight, QString::number(value));
        painter.setPen(QColor(220, 220, 220));
    }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    // The step grows with the session to keep the 60-pixel label boxes apart: 120 s has a tick
    // each 10 s, about 61 pixels, and 1500 s gives ceil(2.5) * 60 = 180 s.
    const double tick = end > 120 ? std::ceil(end / 600) * 60 : (end > 20 ? 10 : (end > 5 ? 2 : 1));
    for (double t = 0; t <= end; t += tick) {
        const QPointF at = point(t, low);
        painter.drawLine(at, at + QPointF(0, 5));
        painter.drawText(QRectF(at.x() - 30, at.y() + 6, 60, 16), Qt::AlignCenter, QString::number(t));
    }
    painter.drawText(QRect(area.left(), area.bottom() + 26, area.width(), 20), Qt::AlignCenter,
                     QStringLiteral("time since the first record (s), %1 s in all").arg(end, 0, 'f', 1));
    painter.drawText(QRect(area.left(), 8, area.width(), 24), Qt::AlignCenter, QStringLiteral("pellucam telemetry"));
    // The axis title is laid out around the origin, which is moved to the middle of the left edge
    // and turned; restore puts the rest upright again.
    painter.save();
    painter.translate(14, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, -10, area.height(), 20), Qt::AlignCenter,
                     QStringLiteral("temperature (°C)"));
    painter.restore();

    // The four TEC lines often lie on top of each other: each has its own
    // colour, its own dash and its own width, so that they can be told apart
    // where they coincide, in print too.
    struct Series
    {
        QString name;
        QColor colour;
        Qt::PenStyle style;
        std::function<double(const Sample &)> value;
    };
    QVector<Series> series;
    const QColor tec_colours[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189), QColor(23, 190, 207)};
    const Qt::PenStyle tec_styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    // The lambda must capture i by value, as it is called after this loop has ended.
    for (int i = 0; i < 4; ++i)
        series.append({QStringLiteral("TEC %1").arg(i + 1), tec_colours[i], tec_styles[i],
                       [i](const Sample &s) { return s.tec[i]; }});
    series.append({QStringLiteral("MOSFET"), QColor(255, 127, 14), Qt::SolidLine, [](const Sample &s) { return s.mosfet; }});
    series.append({QStringLiteral("set-point"), QColor(214, 39, 40), Qt::DashDotDotLine,
                   [](const Sample &s) { return s.setpoint; }});

    // The positions in series carry meaning: 0 to 3 are the TECs, 4 the MOSFET and 5 the
    // set-point. Adding or reordering entries means changing the tests on i below.
    for (int i = 0; i < series.size(); ++i) {
        // The set-point is drawn from the moment the board first reports it.
        const bool is_setpoint = i == 5;
        QPainterPath path;
        for (const Sample &sample : samples) {
            if ((is_setpoint && !sample.setpoint_known) || sample.from_backlog)
                continue;
            const QPointF p = point(sample.seconds, series[i].value(sample));
            // A path that began with lineTo would draw a line from the image's corner.
            path.elementCount() == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        // Each TEC drawn a little narrower than the one before, on top of it.
        const double width = is_setpoint ? 2.5 : (i < 4 ? 4.4 - 0.9 * i : 1.8);
        // The TEC widths come out as 4.4, 3.5, 2.6 and 1.7, so a wider line shows at the sides of
        // those above it.
        painter.setPen(QPen(series[i].colour, width, series[i].style));
        painter.drawPath(path);
        const int y = area.top() + 10 + 24 * i;
        painter.drawLine(area.right() + 16, y, area.right() + 46, y);
        painter.setPen(Qt::black);
        painter.drawText(area.right() + 54, y + 5, series[i].name);
    }
    // Comes last because it leaves a grey brush set, with which drawPath would fill the curves.
    // Its legend entry takes the row after the six lines, at y = 50 + 144 = 194.
    draw_backlog(painter, samples, point, area, area.top() + 10 + 24 * series.size());
    return image;
}

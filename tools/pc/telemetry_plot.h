#ifndef PELLUCAM_TELEMETRY_PLOT_H
#define PELLUCAM_TELEMETRY_PLOT_H

#include "telemetry.h"

#include <QImage>

#include <vector>

// A chart of the TEC and MOSFET temperatures and the set-point over time;
// each burst of backlog records is a grey band of dots where it arrived.
QImage telemetry_plot(const std::vector<Telemetry::Sample> &samples);

#endif

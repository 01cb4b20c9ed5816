#ifndef PELLUCAM_PROCESS_USAGE_H
#define PELLUCAM_PROCESS_USAGE_H

#include <QtGlobal>

// What a process uses, from the kernel's account (/proc); -1 when the process
// is not there.

// User and system seconds.
double process_cpu_seconds(qint64 pid);
// Resident memory now, and at its peak.
qint64 process_resident_bytes(qint64 pid);
qint64 process_peak_resident_bytes(qint64 pid);
int process_thread_count(qint64 pid);
int process_open_descriptors(qint64 pid);

#endif

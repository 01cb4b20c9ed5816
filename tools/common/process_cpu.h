#ifndef PELLUCAM_PROCESS_CPU_H
#define PELLUCAM_PROCESS_CPU_H

#include <QtGlobal>

// User and system seconds a process has used, from the kernel's account
// (/proc); -1 when the process is not there.
double process_cpu_seconds(qint64 pid);

#endif

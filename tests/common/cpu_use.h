#ifndef PELLUCAM_TEST_CPU_USE_H
#define PELLUCAM_TEST_CPU_USE_H

// The share of one core the test process used while its event loop ran for
// the given time: a worker that spins on the test's thread shows here.
double cpu_share_while_waiting(int ms);

#endif

#include "cpu_use.h"

#include "process_usage.h"

#include <QElapsedTimer>
#include <QTest>

#include <unistd.h>

double cpu_share_while_waiting(int ms)
{
    const double before = process_cpu_seconds(getpid());
    QElapsedTimer waited;
    waited.start();
    QTest::qWait(ms);
    return (process_cpu_seconds(getpid()) - before) / (double(waited.elapsed()) / 1000.0);
}

#ifndef PELLUCAM_TEST_LOG_CAPTURE_H
#define PELLUCAM_TEST_LOG_CAPTURE_H

#include <QString>
#include <QStringList>

// Collects the debug log of the code under test, from any thread, while alive.
class Log_Capture
{
public:
    Log_Capture();
    ~Log_Capture();

    QStringList lines() const;
    bool contains(const QString &text) const;
    // How many lines contain text.
    int count(const QString &text) const;
};

#endif

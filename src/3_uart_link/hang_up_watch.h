#ifndef PELLUCAM_HANG_UP_WATCH_H
#define PELLUCAM_HANG_UP_WATCH_H

#include <QObject>

class QSocketNotifier;

// A line whose far end has gone (an unplugged adapter, a closed
// pseudo-terminal) reads as end of file, over and over. Qt 5's serial port
// and Qt 6's up to 6.4 report that as a read error; later ones (6.8) read
// nothing and say nothing while their notifier fires without end. The watch
// sees the hang-up itself, on a descriptor of its own for the same line, so
// that the port is closed and opened again whichever Qt it is built on.
class Hang_Up_Watch : public QObject
{
    Q_OBJECT
public:
    explicit Hang_Up_Watch(QObject *parent = nullptr);
    ~Hang_Up_Watch() override;

    // Watches the open line behind descriptor; false, with errno set, when
    // it cannot.
    bool watch(int descriptor);
    void stop();

signals:
    // Once per watch.
    void hung_up();

private:
    void check();

    int line = -1;
    QSocketNotifier *notifier = nullptr;
};

#endif

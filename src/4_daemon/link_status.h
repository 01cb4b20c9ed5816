#ifndef PELLUCAM_LINK_STATUS_H
#define PELLUCAM_LINK_STATUS_H

#include <QObject>
#include <QString>

class Com_Serial;
class Com_Tcp;

// The links' state, kept in this one place from the links' signals: told to
// systemd for "systemctl status" ("PC connected, UART open" or what is
// missing) whenever it changes once reporting has started (after READY=1),
// and shown in the metrics.
class Link_Status : public QObject
{
    Q_OBJECT
public:
    explicit Link_Status(QObject *parent = nullptr);
    void watch(Com_Tcp *tcp, Com_Serial *serial);
    void start_reporting();
    QString text() const;

public slots:
    void set_pc_connected(bool connected);
    void set_uart_open(bool open);

private:
    void send();

    bool pc_connected = false;
    bool uart_open = false;
    bool reporting = false;
    QString sent;
};

#endif

#ifndef PELLUCAM_TEST_PC_LINK_FIXTURE_H
#define PELLUCAM_TEST_PC_LINK_FIXTURE_H

#include "3_pc_link/com_tcp.h"
#include "fake_pc.h"
#include "record_collector.h"

#include <QThread>

// The PC link's worker on a thread of its own, as the daemon runs it,
// against a fake PC on loopback, the records it hands on collected. The rest
// of a record must come within 300 ms here, not 5 s, so that a test of it is
// quick.
struct Pc_Link
{
    static constexpr int accept_ms = 5000;
    static constexpr int partial_record_timeout_ms = 300;

    Fake_Pc pc;
    QThread thread;
    Com_Tcp *worker = nullptr;
    Record_Collector to_camera;
    Record_Collector to_uC;

    explicit Pc_Link(qint64 max_outgoing_queue_bytes = Network().max_outgoing_queue_bytes)
    {
        Network network;
        network.max_outgoing_queue_bytes = max_outgoing_queue_bytes;
        network.destination_address = QStringLiteral("127.0.0.1");
        network.port = pc.port();
        network.partial_record_timeout_ms = partial_record_timeout_ms;
        worker = new Com_Tcp(network);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // Taken as the camera takes them, so that the link hands on more.
        Com_Tcp *link = worker;
        QObject::connect(worker, &Com_Tcp::render_new_image, &to_camera, [this, link](const Message &request) {
            link->picture_request_taken(request);
            to_camera.take(request);
        });
        QObject::connect(worker, &Com_Tcp::send_message_to_uC_signal, &to_uC, &Record_Collector::take);
        thread.start();
        pc.accept(accept_ms);
    }

    ~Pc_Link()
    {
        thread.requestInterruption();
        thread.quit();
        thread.wait();
    }

    void send_to_pc(const Message &record)
    {
        Com_Tcp *target = worker;
        QMetaObject::invokeMethod(worker, [target, record] { target->send_message_to_pc(record); },
                                  Qt::QueuedConnection);
    }

    // A picture reply, as the coordinator hands it over.
    void send_reply_to_pc(const Message &record)
    {
        Com_Tcp *target = worker;
        QMetaObject::invokeMethod(worker, [target, record] { target->send_reply_to_pc(record, Picture_File()); },
                                  Qt::QueuedConnection);
    }

    int dispatched() const { return to_camera.records.size() + to_uC.records.size(); }
};

#endif

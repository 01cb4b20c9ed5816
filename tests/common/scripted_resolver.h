#ifndef PELLUCAM_TEST_SCRIPTED_RESOLVER_H
#define PELLUCAM_TEST_SCRIPTED_RESOLVER_H

#include "3_pc_link/pc_address.h"

#include <QMutex>
#include <QStringList>
#include <QTimer>

// A resolver that answers what the test lines up, one answer a look-up,
// after the call returns as the system's resolver does; no name server is
// asked. It may live on the link's thread: what the test reads is locked.
class Scripted_Resolver : public Host_Resolver
{
public:
    struct Answer
    {
        QList<QHostAddress> addresses;
        QString error;
    };

    explicit Scripted_Resolver(const QList<Answer> &answers) : answers(answers) {}

    void look_up(const QString &name) override
    {
        Answer answer{{}, QStringLiteral("no answer lined up")};
        {
            QMutexLocker lock(&mutex);
            asked.append(name);
            if (!answers.isEmpty())
                answer = answers.takeFirst();
        }
        QTimer::singleShot(0, this, [this, answer] { emit found(answer.addresses, answer.error); });
    }

    QStringList names() const
    {
        QMutexLocker lock(&mutex);
        return asked;
    }

private:
    mutable QMutex mutex;
    QList<Answer> answers;
    QStringList asked;
};

#endif

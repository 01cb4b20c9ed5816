/*
 * Sends one command and waits for its answer. Once the device is connected the record goes out and
 * answer_wait starts; the first record of the command's answer type is then printed and ends the
 * exchange as succeeded. A failed send, a lost connection and a time-out go to fail instead.
 */
#include "uc_exchange.h"

#include "console_output.h"
#include "record_text.h"
#include "tool_exit.h"

#include <QDateTime>

Uc_Exchange::Uc_Exchange(const Uc_Command &command, const Message &record)
    : command(command)
    , record(record)
{
    connect(&answer_wait, &Long_Timer::timeout, this, [this] {
        fail(QStringLiteral("no answer from the microcontroller within %1 s").arg(whole_seconds(settings.timeout_ms)));
    });
    connect(&link, &Device_Link::record_arrived, this, &Uc_Exchange::take);
    connect(&link, &Device_Link::device_gone, this, [this] {
        fail(QStringLiteral("the device closed the connection before the answer came"));
    });
}

void Uc_Exchange::device_connected()
{
    if (!link.send(record)) {
        fail(QStringLiteral("the device went away before the command was sent"));
        return;
    }
    tell(QStringLiteral("sent to %1: %2; waiting for the answer").arg(link.device(), command.description(record)));
    answer_wait.start(settings.timeout_ms);
}

void Uc_Exchange::take(const Message &answer)
{
    // A status that arrives before the command is sent finds the timer idle, so it is not mistaken
    // for the answer.
    if (answer.type != command.answer_type || !answer_wait.is_active() || finishing())
        return;
    answer_wait.stop();
    print(describe_record(answer, QDateTime::currentDateTime()));
    finish(succeeded);
}


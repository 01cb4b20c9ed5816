#ifndef PELLUCAM_UC_EXCHANGE_H
#define PELLUCAM_UC_EXCHANGE_H

#include "console_command.h"
#include "uc_commands.h"

// One command for the microcontroller, done when the microcontroller answers
// it within --timeout.
class Uc_Exchange : public Console_Command
{
    Q_OBJECT
public:
    Uc_Exchange(const Uc_Command &command, const Message &record);

private:
    void device_connected() override;
    void take(const Message &record);

    const Uc_Command &command;
    const Message record;
    Long_Timer answer_wait;
};

#endif

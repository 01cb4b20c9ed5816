#ifndef PELLUCAM_UC_COMMANDS_H
#define PELLUCAM_UC_COMMANDS_H

// The microcontroller's commands as the console takes them: each from its
// words, such as "set-temperature -5.5" or "raw 1 2 0x03", to the record that
// the device relays to the microcontroller, and back to a few words.

#include "2_record/message.h"

#include <QString>
#include <QStringList>

#include <optional>

class Uc_Command
{
public:
    virtual ~Uc_Command() = default;

    // The record for the command's words, its name first; nothing, with why,
    // for words it does not take.
    std::optional<Message> record(const QStringList &words, QString *error) const;
    // What a record of the command asks for, such as "set-point -5.5 °C".
    virtual QString description(const Message &record) const = 0;

    const QString name;
    const quint8 command_type;
    // The type of the status frame with which the microcontroller answers.
    const quint8 answer_type;

protected:
    Uc_Command(const QString &name, const QString &arguments, int argument_count, quint8 command_type,
               quint8 answer_type);

    // Fills the record from the words after the name, as many as the command takes.
    virtual bool read_arguments(const QStringList &arguments, Message *record, QString *error) const = 0;

private:
    const QString usage;
    const int argument_count;
};

// The command of that name, or of that record type; null for none.
const Uc_Command *uc_command_named(const QString &name);
const Uc_Command *uc_command_of_type(int command_type);

// A command's record from its words ({"set-temperature", "-5.5"}, {"cooling",
// "on"}, {"duty", "200"}, {"raw", "1", "2", "0x03"}), whichever it is.
std::optional<Message> command_record(const QStringList &words, QString *error);

#endif

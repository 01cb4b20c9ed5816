/*
 * Turns console words into records for the microcontroller and records back into words.
 * command_record finds the command by its first word; the command's record method checks the
 * number of words, sets the type and leaves the rest to the subclass's read_arguments. The
 * commands are constant objects that live as long as the program, so the lookups can hand out
 * plain pointers that nobody has to delete. What a call produces is kept in the Message, not in
 * the command.
 */
#include "uc_commands.h"

#include "number_words.h"

#include "3_uart_link/frame_codec.h"

namespace {

class Set_Temperature_Command : public Uc_Command
{
public:
    Set_Temperature_Command()
        : Uc_Command(QStringLiteral("set-temperature"), QStringLiteral("DEGREES"), 1, set_point_command,
                     set_point_status)
    {
    }

    QString description(const Message &record) const override
    {
        return QStringLiteral("set-point %1 °C").arg(double(record.target_regulated_temperature));
    }

private:
    // What the cooling can reach, and warmer than any lab.
    static constexpr double lowest_setpoint = -50;
    static constexpr double highest_setpoint = 60;

    bool read_arguments(const QStringList &arguments, Message *record, QString *error) const override
    {
        // Indexing arguments[0] relies on the word count that record has already checked. error is
        // passed on to decimal_in, so no message is set here.
        const auto degrees = decimal_in(arguments[0], lowest_setpoint, highest_setpoint,
                                        QStringLiteral("the set-point"), error);
        // The field is written only for an accepted number, narrowed to the record's float.
        if (degrees)
            record->target_regulated_temperature = float(*degrees);
        return bool(degrees);
    }
};

// A command that switches something on or off.
class Switch_Command : public Uc_Command
{
public:
    QString description(const Message &record) const override
    {
        return QStringLiteral("%1 %2").arg(name, record.*state ? QStringLiteral("on") : QStringLiteral("off"));
    }

protected:
    // The pointer to member says which flag of the Message the command works on, so that one
    // parser and one description serve both cooling and fan. The constructor is protected because
    // a switch needs a subclass to name its flag and types.
    Switch_Command(const QString &name, quint8 command_type, quint8 answer_type, bool Message::*state)
        : Uc_Command(name, QStringLiteral("on|off"), 1, command_type, answer_type)
        , state(state)
    {
    }

private:
    bool read_arguments(const QStringList &arguments, Message *record, QString *error) const override
    {
        // The comparison is exact: "On" or "1" is refused. After this test, anything that is not
        // "on" must be "off".
        if (arguments[0] != QLatin1String("on") && arguments[0] != QLatin1String("off")) {
            *error = QStringLiteral("%1 must be \"on\" or \"off\", not \"%2\"").arg(name, arguments[0]);
            return false;
        }
        record->*state = arguments[0] == QLatin1String("on");
        return true;
    }

    bool Message::*const state;
};

class Cooling_Command : public Switch_Command
{
public:
    Cooling_Command()
        : Switch_Command(QStringLiteral("cooling"), cooling_command, cooling_status, &Message::cooling_on)
    {
    }
};

class Fan_Command : public Switch_Command
{
public:
    Fan_Command()
        : Switch_Command(QStringLiteral("fan"), fan_command, fan_status, &Message::fan_on)
    {
    }
};

class Duty_Command : public Uc_Command
{
public:
    Duty_Command()
        : Uc_Command(QStringLiteral("duty"), QStringLiteral("0..255"), 1, duty_cycle_command, duty_cycle_status)
    {
    }

    QString description(const Message &record) const override
    {
        return QStringLiteral("duty cycle %1").arg(record.duty_cycle);
    }

private:
    bool read_arguments(const QStringList &arguments, Message *record, QString *error) const override
    {
        const auto duty = integer_in(arguments[0], 0, 255, QStringLiteral("the duty cycle"), error);
        // The limits of 0 and 255 make the cast to quint8 lossless.
        if (duty)
            record->duty_cycle = quint8(*duty);
        return bool(duty);
    }
};

class Raw_Command : public Uc_Command
{
public:
    Raw_Command()
        : Uc_Command(QStringLiteral("raw"), QStringLiteral("BYTE BYTE BYTE"), 3, raw_bytes_command, raw_bytes_status)
    {
    }

    QString description(const Message &record) const override
    {
        return QStringLiteral("raw bytes %1").arg(QString::fromLatin1(record.data.toHex(' ')));
    }

private:
    bool read_arguments(const QStringList &arguments, Message *record, QString *error) const override
    {
        // Starts from empty data so that it ends with exactly the bytes given, in their order. If
        // a later word is bad, record drops the half-filled Message.
        record->data = QByteArray();
        for (const QString &argument : arguments) {
            const auto byte = integer_in(argument, 0, 255, QStringLiteral("a raw byte"), error);
            if (!byte)
                return false;
            // The cast keeps the bit pattern even where char is signed: 200 is stored as c8, which
            // is also how description shows it.
            record->data.append(char(*byte));
        }
        return true;
    }
};

// A new command needs an object here and its address in all_commands; without the second, neither
// lookup finds it.
const Set_Temperature_Command set_temperature;
const Cooling_Command cooling;
const Fan_Command fan;
const Duty_Command duty;
const Raw_Command raw;
const Uc_Command *const all_commands[] = {&set_temperature, &cooling, &fan, &duty, &raw};

} // namespace

// usage is what a wrong word count is answered with, such as "fan on|off". argument_count does not
// include the name.
Uc_Command::Uc_Command(const QString &name, const QString &arguments, int argument_count, quint8 command_type,
                       quint8 answer_type)
    : name(name)
    , command_type(command_type)
    , answer_type(answer_type)
    , usage(name + QLatin1Char(' ') + arguments)
    , argument_count(argument_count)
{
}

std::optional<Message> Uc_Command::record(const QStringList &words, QString *error) const
{
    // The name counts as a word, so "raw" takes 4 and "fan" alone is answered with the usage. This
    // check is what lets the subclasses index their arguments freely. The first word itself is not
    // compared with the command's name here.
    if (words.size() != 1 + argument_count) {
        *error = QStringLiteral("usage: %1").arg(usage);
        return std::nullopt;
    }
    Message record;
    record.type = command_type;
    if (!read_arguments(words.mid(1), &record, error))
        return std::nullopt;
    return record;
}

const Uc_Command *uc_command_named(const QString &name)
{
    for (const Uc_Command *command : all_commands) {
        if (command->name == name)
            return command;
    }
    return nullptr;
}

// Goes by the type of the command's own record, not by answer_type, so a status frame's type is
// not what to look up here.
const Uc_Command *uc_command_of_type(int command_type)
{
    for (const Uc_Command *command : all_commands) {
        if (command->command_type == command_type)
            return command;
    }
    return nullptr;
}

std::optional<Message> command_record(const QStringList &words, QString *error)
{
    // value gives an empty string for an empty list, where an index would be out of range; no
    // command has that name, so no words at all end as an unknown command.
    const QString name = words.value(0);
    const Uc_Command *command = uc_command_named(name);
    if (!command) {
        *error = QStringLiteral("unknown command \"%1\"").arg(name);
        return std::nullopt;
    }
    return command->record(words, error);
}

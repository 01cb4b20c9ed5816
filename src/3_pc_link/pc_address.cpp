#include "3_pc_link/pc_address.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

constexpr int max_host_name_length = 253;

} // namespace

bool is_host_name(const QString &text)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > max_host_name_length)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return !digits.match(labels.last()).hasMatch();
}

Pc_Address::Pc_Address(const QString &address, Host_Resolver *resolver, QObject *parent)
    : QObject(parent)
    , address_text(address)
    , literal(address)
    , resolver(resolver)
{
    resolver->setParent(this);
    connect(resolver, &Host_Resolver::found, this, &Pc_Address::resolved);
}

void Pc_Address::find()
{
    if (!literal.isNull())
        emit ready({literal});
    else
        resolver->look_up(address_text);
}

QList<QHostAddress> ipv4_first(const QList<QHostAddress> &addresses)
{
    QList<QHostAddress> ordered;
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            ordered.append(address);
    }
    for (const QHostAddress &address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            ordered.append(address);
    }
    return ordered;
}

void Pc_Address::resolved(const QList<QHostAddress> &addresses, const QString &error)
{
    const QList<QHostAddress> ordered = ipv4_first(addresses).mid(0, max_addresses_per_attempt);
    if (ordered.isEmpty()) {
        const QString reason = error.isEmpty() ? QStringLiteral("no address") : error;
        if (reason != last_error)
            qWarning().noquote() << "tcp nelze najit adresu pc" << address_text + QLatin1Char(':') << reason;
        last_error = reason;
        emit failed();
        return;
    }
    last_error.clear();
    emit ready(ordered);
}

#include "pc_link/pc_address.h"

#include <QDebug>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTimer>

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

System_Resolver::System_Resolver(QObject *parent)
    : Host_Resolver(parent)
{
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    deadline->setInterval(max_lookup_ms);
    connect(deadline, &QTimer::timeout, this, &System_Resolver::timed_out);
}

void System_Resolver::look_up(const QString &name)
{
    deadline->start();
    lookup_id = QHostInfo::lookupHost(name, this, [this](const QHostInfo &info) {
        if (info.lookupId() != lookup_id)
            return;
        deadline->stop();
        lookup_id = -1;
        emit found(info.addresses(), info.error() == QHostInfo::NoError ? QString() : info.errorString());
    });
}

// Qt cannot stop the system's lookup, only forget it; its answer is passed over.
void System_Resolver::timed_out()
{
    QHostInfo::abortHostLookup(lookup_id);
    lookup_id = -1;
    emit found({}, QStringLiteral("no answer within %1 ms").arg(max_lookup_ms));
}

Pc_Address::Pc_Address(const QString &address, Host_Resolver *resolver, QObject *parent)
    : QObject(parent)
    , text(address)
    , literal(address)
    , resolver(resolver)
{
    resolver->setParent(this);
    connect(resolver, &Host_Resolver::found, this, &Pc_Address::resolved);
}

void Pc_Address::find()
{
    if (!literal.isNull())
        emit ready(literal);
    else
        resolver->look_up(text);
}

// IPv4 first: the PC's server and the lab's network are IPv4.
void Pc_Address::resolved(const QList<QHostAddress> &addresses, const QString &error)
{
    QHostAddress chosen;
    for (const QHostAddress &address : addresses) {
        if (chosen.isNull() || (address.protocol() == QAbstractSocket::IPv4Protocol
                                && chosen.protocol() != QAbstractSocket::IPv4Protocol))
            chosen = address;
    }
    if (chosen.isNull()) {
        const QString reason = error.isEmpty() ? QStringLiteral("no address") : error;
        if (reason != last_error)
            qWarning().noquote() << "tcp nelze najit adresu pc" << text + QLatin1Char(':') << reason;
        last_error = reason;
        emit failed();
        return;
    }
    last_error.clear();
    if (chosen != last_resolved)
        qInfo().noquote() << "tcp adresa pc" << text + QLatin1Char(':') << chosen.toString();
    last_resolved = chosen;
    emit ready(chosen);
}

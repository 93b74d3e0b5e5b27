/*
 * Renders a module identity in two forms. text() gives one "key: value" line per field in a fixed
 * order. json() gives an object with the same keys and the address as an integer.
 */
#include "moduleidentity.h"

#include <QStringList>

QString ModuleIdentity::text() const
{
    const QStringList lines = {
        QStringLiteral("address: %1").arg(address),
        QStringLiteral("type: ") + type,
        QStringLiteral("kind: ") + kind,
        QStringLiteral("modification: ") + modification,
        QStringLiteral("hardware: ") + hardware,
        QStringLiteral("firmware: ") + firmware,
        QStringLiteral("description: ") + description,
        QStringLiteral("UDID: ") + udid,
    };
    // join puts no newline after the last line, so one is appended: the eight fields give eight
    // newline-ended lines.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QJsonObject ModuleIdentity::json() const
{
    return {
        {QStringLiteral("address"), int(address)},
        {QStringLiteral("type"), type},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("modification"), modification},
        {QStringLiteral("hardware"), hardware},
        {QStringLiteral("firmware"), firmware},
        {QStringLiteral("description"), description},
        {QStringLiteral("UDID"), udid},
    };
}

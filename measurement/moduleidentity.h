#ifndef MODULEIDENTITY_H
#define MODULEIDENTITY_H

#include <QJsonObject>
#include <QString>

// Who a module is, as its driver reads it.
struct ModuleIdentity
{
    quint8 address = 0;
    QString type;
    QString kind; // the kind's name, "unknown" for a type string of no known kind
    QString modification;
    QString hardware;
    QString firmware;
    QString description;
    QString udid; // the text form calibration records name the module by

    // "key: value" lines.
    QString text() const;
    QJsonObject json() const;
};

#endif // MODULEIDENTITY_H

#ifndef MEASURERSETTINGS_H
#define MEASURERSETTINGS_H

#include <QSettings>

// The settings store both measurers share: "TcpAddress", "DeviceAddress",
// "LastFileName".
inline QSettings measurerSettings()
{
    return QSettings(QStringLiteral("Velmora"), QStringLiteral("Photoquell"));
}

#endif // MEASURERSETTINGS_H

#ifndef LUMICRATEMODULE_H
#define LUMICRATEMODULE_H

#include "moduleattribute.h"

#include <tango.h>

#include "moduleidentity.h"

#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DriverThread;
class UnitSession;
struct DriverKind;

// One module of a unit as a Tango device. At start it reads who the module is
// and takes the attributes and commands of its kind from the property table.
// Its module lives in the driver thread; every exchange is handed over there.
// Tango runs one request of a device at a time, so the members need no lock.
// The class calls init_device() once the device is in its list: Tango looks a
// device up there when its attributes change.
class LumicrateModule : public Tango::Device_5Impl
{
public:
    LumicrateModule(Tango::DeviceClass* deviceClass, std::string const& name,
                    DriverThread& driverThread);
    ~LumicrateModule() override;

    void init_device() override;
    void delete_device() override;
    void read_attr_hardware(std::vector<long>& attributes) override;
    Tango::DevState dev_state() override;

    // For the attributes and commands; DevFailed with the driver's message when
    // the module does not answer or refuses the value.
    QJsonValue readValue(AttributeSource const& source);
    void writeValue(AttributeSource const& source, QJsonValue const& value);
    void runCommand(QString const& property);
    void checkIdentified() const;
    ModuleIdentity const& identity() const { return m_identity; }

private:
    struct Settings
    {
        QString host;
        int port = 9876;
        int address = -1;
        int attempts = 5;
        int timeoutMs = 500;
    };
    QString readSettings();
    void identify();
    void buildInterface();
    void removeInterface();
    // A property's text; within one read request each property is read once.
    QString readText(QString const& property);
    // Runs `work` in the driver thread, turns its errors into DevFailed and
    // keeps the state: ON (or ALARM) after an answer, FAULT after silence.
    QString exchange(std::function<QString(UnitSession&)> const& work);
    void setFault(QString const& status);

    DriverThread& m_driverThread;
    Settings m_settings;
    std::unique_ptr<UnitSession> m_session;
    const DriverKind* m_kind = nullptr;
    bool m_identified = false;
    ModuleIdentity m_identity;
    QString m_builtType; // the type string whose attributes are built
    std::vector<std::string> m_attributes;
    std::vector<std::string> m_commands;
    QMap<QString, QString> m_readings;
    QMap<QString, std::string> m_readFailures;
};

#endif // LUMICRATEMODULE_H

#ifndef LUMICRATEMODULE_H
#define LUMICRATEMODULE_H

#include "moduleattribute.h"

#include <tango.h>

#include "measurementend.h"
#include "moduleidentity.h"

#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DriverThread;
class Sweep;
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

    // The sweeps of measurement/, run in the driver thread while Tango goes on
    // serving; the state is RUNNING meanwhile and writes are refused.
    void startCountsSweep(Tango::DevVarDoubleStringArray const& arguments);
    void startIvSweep(Tango::DevVarDoubleStringArray const& arguments);
    void stopSweep();
    std::vector<double> sweepPoints(bool y) const;
    double sweepProgress() const;
    // A data-ready event on SweepY for each point since the last call.
    void pushNewPoints();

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
    void refuseWhileSweeping() const;
    // Makes the sweep in the driver thread and the call that starts it there;
    // follows its signals into m_sweepState.
    using MakeSweep =
        std::function<std::pair<std::unique_ptr<Sweep>, std::function<bool()>>(UnitSession&)>;
    void startSweep(MakeSweep const& make);
    // The state of a sweep that runs, or of one that has ended since last asked.
    void takeSweepEnd();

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

    // Lives in the driver thread.
    std::unique_ptr<Sweep> m_sweep;
    // What the sweep has told, for Tango's threads.
    struct SweepState
    {
        bool running = false;
        std::vector<double> x;
        std::vector<double> y;
        double progress = 0;
        bool ended = false; // an end not yet shown in the state
        Measurement::End end = Measurement::End::Completed;
        QString text;
    };
    mutable std::mutex m_sweepMutex;
    SweepState m_sweepState;
    Tango::DevLong m_pushedPoints = 0;
};

#endif // LUMICRATEMODULE_H

#ifndef MODULEINTERFACE_H
#define MODULEINTERFACE_H

#include "moduleattribute.h"

#include <QVector>

#include <string>

struct DriverKind;

// One attribute of a module kind: a scalar or pair property, or a field of a
// readable record, named `<record>_<field>`.
struct AttributeSpec
{
    std::string name;
    AttributeSource source;
    QString unit;
    // As every kind that has an attribute of this name together allows: Tango
    // keeps one description of an attribute name for all devices of a class.
    // A device refuses the direction its own kind lacks when it is asked.
    Tango::AttrWriteType access = Tango::READ;
    // A reading's least change that makes a change or archive event, the smallest
    // of the kinds with an attribute of this name; 0 for a setting, which is not
    // polled.
    double changeThreshold = 0;
};

struct CommandSpec
{
    std::string name;
    QString property;
};

// Readings are polled this often from the start; the operator may change it.
constexpr int readingPollingMs = 1000;

QVector<AttributeSpec> moduleAttributes(DriverKind const& kind);
QVector<CommandSpec> moduleCommands(DriverKind const& kind);
// True for the attributes of every device of the class (State, Status, the
// identity), by lower-case name.
bool everyDeviceHas(std::string const& lowerName);
// Makes the Tango attribute of a spec.
Tango::Attr* createAttribute(AttributeSpec const& spec);

#endif // MODULEINTERFACE_H

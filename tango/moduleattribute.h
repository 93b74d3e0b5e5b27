#ifndef MODULEATTRIBUTE_H
#define MODULEATTRIBUTE_H

#include "tangovalue.h"

#include <tango.h>

#include <QString>

// Where an attribute's value lives: a property of the table, or one field of a
// record property.
struct AttributeSource
{
    QString property;
    QString field; // empty for the whole property
    QString typeName;
    TangoValueType type;
};

// Reads the source's value from the device's module into the attribute.
void readSource(Tango::DeviceImpl* device, AttributeSource const& source,
                Tango::Attribute& attribute);
// Sends the value a client wrote to the device's module.
void writeSource(Tango::DeviceImpl* device, AttributeSource const& source,
                 Tango::WAttribute& attribute);

// A module property (or record field) as a Tango attribute: a scalar on
// Tango::Attr, a pair as a spectrum of two on Tango::SpectrumAttr. It reads and
// writes through the device, which owns the module; the object itself may be
// shared by every device of the class that has an attribute of that name.
template <typename Base> class PropertyAttribute : public Base
{
public:
    template <typename... Shape>
    PropertyAttribute(std::string const& name, AttributeSource source, Tango::AttrWriteType access,
                      Shape... shape)
        : Base(name.c_str(), source.type.type, access, shape...), m_source(std::move(source))
    {
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override
    {
        readSource(device, m_source, attribute);
    }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override
    {
        writeSource(device, m_source, attribute);
    }

private:
    AttributeSource m_source;
};
using ModuleAttribute = PropertyAttribute<Tango::Attr>;
using ModulePairAttribute = PropertyAttribute<Tango::SpectrumAttr>;

// A module command of the table, without argument or result.
class ModuleCommand : public Tango::Command
{
public:
    ModuleCommand(std::string const& name, QString property);
    CORBA::Any* execute(Tango::DeviceImpl* device, CORBA::Any const& in) override;

private:
    QString m_property;
};

// The sweep commands: StartCountsSweep and StartIVSweep take their kind as
// text and their numbers as doubles; StopSweep takes nothing.
class SweepCommand : public Tango::Command
{
public:
    enum Action
    {
        StartCounts,
        StartIv,
        Stop
    };
    SweepCommand(char const* name, Action action);
    CORBA::Any* execute(Tango::DeviceImpl* device, CORBA::Any const& in) override;

private:
    Action m_action;
};

// The points of the last sweep (SweepX, SweepY) and how far it got (SweepProgress).
class SweepAttribute : public Tango::SpectrumAttr
{
public:
    static constexpr long maxPoints = 100000;
    SweepAttribute(char const* name, bool y);
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;

private:
    bool m_y;
};

class SweepProgressAttribute : public Tango::Attr
{
public:
    SweepProgressAttribute();
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;
};

// An identity value read when the device started.
class IdentityAttribute : public Tango::Attr
{
public:
    using Field = QString (*)(Tango::DeviceImpl* device);
    IdentityAttribute(char const* name, Field field);
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;

private:
    Field m_field;
};

#endif // MODULEATTRIBUTE_H

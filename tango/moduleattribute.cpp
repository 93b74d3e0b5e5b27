/*
 * Connects Tango's attribute and command callbacks to the LumicrateModule they are called for.
 * Each read, write or execute casts the device and calls the matching module method, which raises
 * DevFailed when the module fails. Property values are converted by the source's value type in
 * both directions. Sweep attributes copy out the point lists, and reading SweepProgress also
 * pushes data-ready events for new points. Identity attributes answer only once the module is
 * identified.
 */
#include "moduleattribute.h"

#include "lumicratemodule.h"

namespace {

// The cast is unchecked. It holds because every device of this class is built as a
// LumicrateModule.
LumicrateModule* moduleOf(Tango::DeviceImpl* device)
{
    return static_cast<LumicrateModule*>(device);
}

} // namespace

void readSource(Tango::DeviceImpl* device, AttributeSource const& source,
                Tango::Attribute& attribute)
{
    setAttributeValue(attribute, source.type, moduleOf(device)->readValue(source));
}

void writeSource(Tango::DeviceImpl* device, AttributeSource const& source,
                 Tango::WAttribute& attribute)
{
    moduleOf(device)->writeValue(source, writtenValue(attribute, source.type));
}

ModuleCommand::ModuleCommand(std::string const& name, QString property)
    : Tango::Command(name.c_str(), Tango::DEV_VOID, Tango::DEV_VOID),
      m_property(std::move(property))
{
}

CORBA::Any* ModuleCommand::execute(Tango::DeviceImpl* device, CORBA::Any const&)
{
    moduleOf(device)->runCommand(m_property);
    // insert() with no value returns the empty result that a DEV_VOID command answers.
    return insert();
}

// StopSweep declares no input. Both start commands declare a DevVarDoubleStringArray, which
// carries the kind as text and the numbers as doubles.
SweepCommand::SweepCommand(char const* name, Action action)
    : Tango::Command(name, action == Stop ? Tango::DEV_VOID : Tango::DEVVAR_DOUBLESTRINGARRAY,
                     Tango::DEV_VOID),
      m_action(action)
{
}

CORBA::Any* SweepCommand::execute(Tango::DeviceImpl* device, CORBA::Any const& in)
{
    if (m_action == Stop) {
        moduleOf(device)->stopSweep();
        return insert();
    }
    Tango::DevVarDoubleStringArray const* arguments = nullptr;
    extract(in, arguments);
    if (m_action == StartCounts)
        moduleOf(device)->startCountsSweep(*arguments);
    else
        moduleOf(device)->startIvSweep(*arguments);
    return insert();
}

SweepAttribute::SweepAttribute(char const* name, bool y)
    : Tango::SpectrumAttr(name, Tango::DEV_DOUBLE, Tango::READ, maxPoints), m_y(y)
{
    Tango::UserDefaultAttrProp properties;
    properties.set_description(y ? "The last sweep's counts per second or currents"
                                 : "The last sweep's bias currents, comparator levels or voltages");
    set_default_properties(properties);
    // A client learns of each new point by a data-ready event on SweepY.
    set_data_ready_event(y);
}

void SweepAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute)
{
    std::vector<double> const values = moduleOf(device)->sweepPoints(m_y);
    // The copy is clipped to the spectrum's declared maximum. For example, 120000 points send only
    // the first 100000.
    long const size = long(std::min<size_t>(values.size(), maxPoints));
    auto* data = new Tango::DevDouble[size_t(size)];
    std::copy(values.begin(), values.begin() + size, data);
    // The release flag lets Tango free the array after sending it, so each read's new[] buffer is
    // not kept.
    attribute.set_value(data, size, 0, true);
}

SweepProgressAttribute::SweepProgressAttribute()
    : Tango::Attr("SweepProgress", Tango::DEV_DOUBLE, Tango::READ)
{
    Tango::UserDefaultAttrProp properties;
    properties.set_unit("%");
    properties.set_min_value("0");
    properties.set_max_value("100");
    set_default_properties(properties);
}

void SweepProgressAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute)
{
    // Reading the progress is what triggers SweepY's data-ready events, so a client polling
    // SweepProgress is told of new points. The events are pushed before the progress value is set.
    moduleOf(device)->pushNewPoints();
    attribute.set_value(new Tango::DevDouble[1]{moduleOf(device)->sweepProgress()}, 1, 0, true);
}

IdentityAttribute::IdentityAttribute(char const* name, Field field)
    : Tango::Attr(name, Tango::DEV_STRING, Tango::READ), m_field(field)
{
}

void IdentityAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute)
{
    moduleOf(device)->checkIdentified();
    TangoValueType text;
    // Identity values are sent as the table's "text" type, looked up on each read. The lookup's
    // result is not checked.
    tangoValueType(QStringLiteral("text"), &text);
    setAttributeValue(attribute, text, m_field(device));
}

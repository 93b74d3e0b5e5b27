#include "moduleattribute.h"

#include "lumicratemodule.h"

namespace {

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
    return insert();
}

IdentityAttribute::IdentityAttribute(char const* name, Field field)
    : Tango::Attr(name, Tango::DEV_STRING, Tango::READ), m_field(field)
{
}

void IdentityAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute)
{
    moduleOf(device)->checkIdentified();
    TangoValueType text;
    tangoValueType(QStringLiteral("text"), &text);
    setAttributeValue(attribute, text, m_field(device));
}

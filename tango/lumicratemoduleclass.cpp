/*
 * Defines the one Tango device class of the server and builds its devices. setDriverThread must
 * run before init(), because init() dereferences the stored thread pointer when it creates the
 * single instance. The constructor registers the device properties that Tango's tools offer.
 * attribute_factory adds the six identity attributes shared by every device. device_factory
 * creates, initialises and exports one LumicrateModule for each name Tango passes in.
 * class_factory hands the instance to Tango once at start.
 */
#include "lumicratemoduleclass.h"

#include "lumicratemodule.h"

namespace {

LumicrateModuleClass* instance = nullptr;
DriverThread* driverThreadOfModules = nullptr;

// Reads one QString member of the device's identity, chosen at compile time by the member pointer,
// so each IdentityAttribute can hold a plain function pointer. The cast assumes every device of
// this class is a LumicrateModule.
template <QString ModuleIdentity::*Field> QString identityField(Tango::DeviceImpl* device)
{
    return static_cast<LumicrateModule*>(device)->identity().*Field;
}

} // namespace

void LumicrateModuleClass::setDriverThread(DriverThread* driverThread)
{
    driverThreadOfModules = driverThread;
}

LumicrateModuleClass* LumicrateModuleClass::init()
{
    if (!instance) {
        std::string name = className;
        // Only the first call creates the class and uses the driver thread. Later calls return the
        // same instance and ignore any thread set since then.
        instance = new LumicrateModuleClass(name, *driverThreadOfModules);
    }
    return instance;
}

LumicrateModuleClass::LumicrateModuleClass(std::string& name, DriverThread& driverThread)
    : Tango::DeviceClass(name), m_driverThread(driverThread)
{
    set_type(name);
    describeProperties();
}

void LumicrateModuleClass::describeProperties()
{
    struct Described
    {
        char const* name;
        char const* description;
        char const* fallback;
    };
    // What the wizard of Tango's tools asks for when a device is defined.
    static Described const properties[] = {
        {"UnitHost", "The unit's IP address", ""},
        {"UnitPort", "The unit's TCP port", "9876"},
        {"DeviceAddress", "The module's address in the unit, 0 to 31", ""},
        {"Attempts", "Tries of each exchange before the module counts as silent", "5"},
        {"TimeoutMs", "Time the module has for each answer, in milliseconds", "500"},
    };
    for (Described const& p : properties) {
        std::string name = p.name;
        std::string description = p.description;
        std::string fallback = p.fallback;
        // An empty fallback means the property is offered without a default value, so UnitHost and
        // DeviceAddress must be given for each device.
        if (fallback.empty())
            add_wiz_dev_prop(name, description);
        else
            add_wiz_dev_prop(name, description, fallback);
    }
}

void LumicrateModuleClass::attribute_factory(std::vector<Tango::Attr*>& attributes)
{
    attributes.push_back(new IdentityAttribute("TypeString", identityField<&ModuleIdentity::type>));
    attributes.push_back(new IdentityAttribute("Kind", identityField<&ModuleIdentity::kind>));
    attributes.push_back(new IdentityAttribute("UDID", identityField<&ModuleIdentity::udid>));
    attributes.push_back(
        new IdentityAttribute("HardwareVersion", identityField<&ModuleIdentity::hardware>));
    attributes.push_back(
        new IdentityAttribute("FirmwareVersion", identityField<&ModuleIdentity::firmware>));
    attributes.push_back(
        new IdentityAttribute("Description", identityField<&ModuleIdentity::description>));
}

void LumicrateModuleClass::device_factory(Tango::DevVarStringArray const* names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        auto* device = new LumicrateModule(this, std::string((*names)[i].in()), m_driverThread);
        // The device joins device_list before init_device runs, because Tango finds a device there
        // when init_device adds its attributes.
        device_list.push_back(device);
        device->init_device();
        // With a real database the device is exported under its database entry. With no database
        // or a file database, it is exported by its own name.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

// The server's class list: Tango calls this once at start.
void Tango::DServer::class_factory()
{
    add_class(LumicrateModuleClass::init());
}

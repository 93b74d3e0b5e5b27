#ifndef LUMICRATEMODULECLASS_H
#define LUMICRATEMODULECLASS_H

#include <tango.h>

class DriverThread;

// The Tango class of every module kind: its device properties, the identity
// attributes all kinds share, and the devices of this server.
class LumicrateModuleClass : public Tango::DeviceClass
{
public:
    static constexpr char const* className = "LumicrateModule";
    // Before the server starts: the thread the modules live in, which outlives the class.
    static void setDriverThread(DriverThread* driverThread);
    // The server's one instance.
    static LumicrateModuleClass* init();

protected:
    void command_factory() override {}
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(Tango::DevVarStringArray const* names) override;

private:
    LumicrateModuleClass(std::string& name, DriverThread& driverThread);
    void describeProperties();

    DriverThread& m_driverThread;
};

#endif // LUMICRATEMODULECLASS_H

// lc-tango: every module of a Lumicrate unit as a device of a Tango control system.
#include "lumicratemoduleclass.h"

#include <tango.h>

#include "driverthread.h"
#include "registration.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Printed for -h or --help. The exit statuses it lists are the values returned by main and
// runRegistration.
char const* const usage =
    R"(Usage: lc-tango INSTANCE [Tango server options]
Serves the modules of Lumicrate units as devices of the Tango class LumicrateModule.

Each device names its module by the device properties UnitHost, UnitPort (9876),
DeviceAddress (0 to 31), Attempts (5) and TimeoutMs (500). At start the device
reads the module's type and offers the attributes and commands of its kind.

With a Tango database (TANGO_HOST set):
  tango_admin --add-server lc-tango/INSTANCE LumicrateModule DOMAIN/FAMILY/MEMBER
  lc-tango INSTANCE
One device per module of a unit, named DOMAIN/KIND/UNIT_HOST-ADDRESS (the host's
dots as dashes), added to the database, or removed again:
  lc-tango --register UNIT_HOST INSTANCE [--domain lumicrate] [--port 9876]
  lc-tango --unregister UNIT_HOST INSTANCE [--domain lumicrate]
Without a database, devices and properties from a file:
  lc-tango INSTANCE -ORBendPoint giop:tcp:HOST:PORT -file=DEVICES.txt
  (clients use tango://HOST:PORT/DOMAIN/FAMILY/MEMBER#dbase=no)

Options:
  -h, --help     Displays this help.
  -v, --version  Displays version information.
Tango's own options (-v4 and the like) follow the instance name.

Exit status: 0 success, 1 a unit or the database failed, 2 bad usage.
)";

// Qt gets its own argv holding only the program name, so Tango's options in the real argv never
// reach QCoreApplication. Static storage keeps argc and argv valid for as long as the application
// object lives.
int qtArgc = 1;
char qtName[] = "lc-tango";
char* qtArgv[] = {qtName, nullptr};

} // namespace

int main(int argc, char* argv[])
{
    // Help and version are recognised only as the sole argument. With more arguments they are
    // passed on to Tango.
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::cout << usage;
        return 0;
    }
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
        std::cout << "lc-tango " LC_VERSION "\n";
        return 0;
    }
    // Registration never initialises Tango's server. It only talks to the unit and the database,
    // and Qt parses the whole command line.
    if (argc > 1 &&
        (!std::strcmp(argv[1], "--register") || !std::strcmp(argv[1], "--unregister"))) {
        QCoreApplication application(argc, argv);
        return runRegistration(QCoreApplication::arguments());
    }
    // Tango blocks the signals it handles in the threads started after its
    // init, so Qt's thread comes after it; it must run before the devices start.
    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<DriverThread> driverThread;
    Tango::Util* tango = nullptr;
    int status = 0;
    try {
        tango = Tango::Util::init(argc, argv);
        application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
        driverThread = std::make_unique<DriverThread>();
        // This must come before server_init. server_init runs class_factory, whose init()
        // dereferences the thread pointer.
        LumicrateModuleClass::setDriverThread(driverThread.get());
        tango->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        // Blocks and serves requests until the server is shut down.
        tango->server_run();
    } catch (std::bad_alloc const&) {
        std::cerr << "lc-tango: out of memory\n";
        status = 1;
    } catch (CORBA::Exception const& error) {
        Tango::Except::print_exception(error);
        status = 1;
    }
    // The devices hand their modules back to the driver thread, which still runs.
    if (tango)
        tango->server_cleanup();
    // On return the driver thread is destroyed before the application, the reverse of their
    // declaration order. Both go after server_cleanup has released the devices.
    return status;
}

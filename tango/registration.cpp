/*
 * Adds or removes the Tango database entries for the modules of one unit. runRegistration checks
 * the command line and turns it into a Request. Registering scans the unit for modules and names
 * one device per answering address. It checks every existing entry against what it would write,
 * and only then adds the missing devices with their UnitHost, UnitPort and DeviceAddress
 * properties. Unregistering deletes this server's devices whose names match the unit, and the
 * server entry when none remain.
 */
#include "registration.h"

#include <tango.h>

#include "driverpropertytable.h"
#include "lctcpsocketiointerface.h"
#include "unitsession.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <iostream>

namespace {

// These are the exit statuses listed in the usage text.
enum Exit
{
    Success = 0,
    Failure = 1,
    Usage = 2
};

// The same class name the server serves, so devices added here are created by
// LumicrateModuleClass.
constexpr char const* className = "LumicrateModule";
constexpr int scanAttempts = 5;
constexpr int scanTimeoutMs = 500;

// The family of a module's device: one per kind of module, both modifications alike.
QString familyOf(QString const& type)
{
    // An unknown type gives a null kind. No family then matches, and the family is "module".
    const DriverKind* kind = driverKindOf(type);
    struct Family
    {
        char const* modelCode;
        char const* family;
    };
    static Family const families[] = {{"LC4SDM", "sspd"},
                                      {"LC4TDM", "temperature"},
                                      {"LC4HTM", "heater"},
                                      {"LC4CLM", "controlline"},
                                      {"LC4BSM", "biassource"}};
    for (Family const& f : families) {
        // Matches by model-code prefix, so any code beginning with "LC4SDM" maps to "sspd".
        if (kind && kind->modelCode.startsWith(QLatin1String(f.modelCode)))
            return QString::fromLatin1(f.family);
    }
    return QStringLiteral("module");
}

// Letters, digits, "_" and "-": a name field every Tango tool takes as it is.
bool tangoField(QString const& text)
{
    // Anchored and with "+", so the whole text must match and an empty text fails.
    static QRegularExpression const field(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return field.match(text).hasMatch();
}

struct Request
{
    bool add = true;
    QString host;
    QString member; // the host with dots as dashes
    QString instance;
    QString domain;
    quint16 port = lcTcpSocketIOInterface::defaultPort;
    std::string server() const { return "lc-tango/" + instance.toStdString(); }
};

int usage(QString const& text)
{
    std::cerr << "lc-tango: " << text.toStdString()
              << "\nusage: lc-tango --register|--unregister UNIT_HOST INSTANCE [--domain DOMAIN] "
                 "[--port PORT]\n";
    return Usage;
}

struct Device
{
    std::string name;
    int address = 0;
};

// Returns an empty string when the property is not defined. A missing property therefore differs
// from any non-empty expected value.
std::string propertyText(Tango::Database& db, std::string device, char const* name)
{
    Tango::DbData data{Tango::DbDatum(name)};
    db.get_device_property(device, data);
    std::string value;
    if (!data[0].is_empty())
        data[0] >> value;
    return value;
}

int registerUnit(Request const& request)
{
    std::vector<Device> devices;
    try {
        // Any std::exception from the session or the scan ends with status 1 before the database
        // is touched.
        UnitSession session(request.host, request.port, scanAttempts, scanTimeoutMs);
        // The first arg() fills %1 to %3 and the second fills %4. For example, domain lumicrate,
        // family sspd, member 192-168-1-20 and address 3 give "lumicrate/sspd/192-168-1-20-3".
        for (ModuleIdentity const& identity : session.scan())
            devices.push_back({QStringLiteral("%1/%2/%3-%4")
                                   .arg(request.domain, familyOf(identity.type), request.member)
                                   .arg(identity.address)
                                   .toStdString(),
                               identity.address});
    } catch (std::exception const& error) {
        std::cerr << "lc-tango: " << error.what() << "\n";
        return Failure;
    }
    if (devices.empty()) {
        std::cerr << "lc-tango: no module of " << request.host.toStdString() << " answers\n";
        return Failure;
    }
    Tango::Database db;
    std::string const port = std::to_string(request.port);
    // Everything is checked before anything is written.
    std::vector<bool> known;
    // First pass, which writes nothing. A name the database does not know, so get_device_info
    // throws, is marked new. A known name must match server, class and all three properties, or
    // the run stops.
    for (Device device : devices) {
        Tango::DbDevFullInfo info;
        try {
            info = db.get_device_info(device.name);
        } catch (Tango::DevFailed const&) {
            known.push_back(false);
            continue;
        }
        // The address is compared as decimal text, so a stored "03" does not equal "3".
        bool const same =
            info.ds_full_name == request.server() && info.class_name == className &&
            propertyText(db, device.name, "UnitHost") == request.host.toStdString() &&
            propertyText(db, device.name, "UnitPort") == port &&
            propertyText(db, device.name, "DeviceAddress") == std::to_string(device.address);
        if (!same) {
            std::cerr << "lc-tango: " << device.name
                      << " is defined already, with another server or other properties: nothing "
                         "was written\n";
            return Failure;
        }
        known.push_back(true);
    }
    // Second pass. known[i] belongs to devices[i], and only devices marked new are written.
    for (size_t i = 0; i < devices.size(); ++i) {
        Device device = devices[i];
        if (!known[i]) {
            Tango::DbDevInfo info;
            info.name = device.name;
            info._class = className;
            info.server = request.server();
            db.add_device(info);
            Tango::DbData properties;
            Tango::DbDatum host("UnitHost"), unitPort("UnitPort"), address("DeviceAddress");
            std::string hostText = request.host.toStdString();
            std::string portText = port;
            std::string addressText = std::to_string(device.address);
            host << hostText;
            unitPort << portText;
            address << addressText;
            properties.push_back(host);
            properties.push_back(unitPort);
            properties.push_back(address);
            db.put_device_property(device.name, properties);
        }
        std::cout << device.name << (known[i] ? " unchanged" : " added") << "\n";
    }
    return Success;
}

int unregisterUnit(Request const& request)
{
    Tango::Database db;
    // Case-insensitively matches this unit's devices in any family of the domain, e.g.
    // "lumicrate/sspd/192-168-1-20-3". Escaping makes the domain and member match literally.
    QRegularExpression const ours(QStringLiteral("^%1/[^/]+/%2-\\d+$")
                                      .arg(QRegularExpression::escape(request.domain),
                                           QRegularExpression::escape(request.member)),
                                  QRegularExpression::CaseInsensitiveOption);
    std::vector<std::string> names;
    std::string server = request.server();
    std::string deviceClass = className;
    // Only devices of this server instance and class are considered.
    db.get_device_name(server, deviceClass) >> names;
    int removed = 0;
    for (std::string name : names) {
        if (!ours.match(QString::fromStdString(name)).hasMatch())
            continue;
        db.delete_device(name);
        std::cout << name << " removed\n";
        ++removed;
    }
    // The server is deleted when every one of its devices was removed, including when it had none
    // (0 equals 0).
    if (removed == int(names.size()))
        db.delete_server(server);
    // Finding nothing to remove is reported but still counts as success.
    if (removed == 0)
        std::cout << "no device of " << request.host.toStdString() << " in " << request.server()
                  << "\n";
    return Success;
}

} // namespace

int runRegistration(QStringList const& arguments)
{
    QCommandLineParser parser;
    QCommandLineOption const registerOption(QStringLiteral("register"));
    QCommandLineOption const unregisterOption(QStringLiteral("unregister"));
    QCommandLineOption const domainOption(QStringLiteral("domain"), QString(),
                                          QStringLiteral("DOMAIN"), QStringLiteral("lumicrate"));
    QCommandLineOption const portOption(QStringLiteral("port"), QString(), QStringLiteral("PORT"),
                                        QString::number(lcTcpSocketIOInterface::defaultPort));
    parser.addOptions({registerOption, unregisterOption, domainOption, portOption});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    QStringList const positional = parser.positionalArguments();
    // Exactly one of the two options and exactly two positional arguments are required.
    if (parser.isSet(registerOption) == parser.isSet(unregisterOption) || positional.size() != 2)
        return usage(QStringLiteral("give --register or --unregister, a unit and an instance"));
    Request request;
    request.add = parser.isSet(registerOption);
    request.host = positional.at(0);
    request.instance = positional.at(1);
    request.domain = parser.value(domainOption);
    bool portOk = false;
    // Uses the option's value or its default. "0", "70000" and non-numbers are refused.
    uint const port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return usage(QStringLiteral("--port needs a port from 1 to 65535"));
    request.port = quint16(port);
    request.member = QString(request.host).replace(QLatin1Char('.'), QLatin1Char('-'));
    for (QString const& field : {request.domain, request.member, request.instance}) {
        if (!tangoField(field))
            return usage(
                QStringLiteral("\"%1\" is no name Tango accepts (letters, digits, _ and -)")
                    .arg(field));
    }
    try {
        return request.add ? registerUnit(request) : unregisterUnit(request);
    } catch (Tango::DevFailed const& failed) {
        // Only the first error's description is printed.
        std::cerr << "lc-tango: the Tango database: " << failed.errors[0].desc.in() << "\n";
        return Failure;
    }
}

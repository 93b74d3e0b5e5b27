/*
 * Turns lc-simulator's command line into SimOptions fields. parse registers every option with
 * QCommandLineParser, keeps the help text and rejects positional arguments. Numeric options are
 * read through readNumber, which range-checks each value and leaves a field untouched when its
 * option is absent, so the header's defaults survive. Fault-injection settings go into server, and
 * parseMeter fills meter. The first failure returns false with its message in *error, and the
 * fields read before it keep their new values.
 */
#include "simoptions.h"

#include <QCommandLineParser>

#include <type_traits>

namespace {

// A number option within [low, high]; an option not given leaves *value as it is.
template <typename T>
bool readNumber(const QCommandLineParser& parser, const QString& name, T low, T high, T* value,
                QString* error)
{
    // An absent option counts as success and keeps the field's default.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const QString text = parser.value(name);
    T number;
    if constexpr (std::is_integral_v<T>)
        number = text.toInt(&ok);
    else
        number = text.toDouble(&ok);
    // Written so that a double that is no number fails too.
    if (!ok || !(number >= low && number <= high)) {
        *error = QStringLiteral("--%1 needs a number from %2 to %3, not \"%4\"")
                     .arg(name)
                     .arg(low)
                     .arg(high)
                     .arg(text);
        // For example, --port 70000 converts fine but exceeds 65535, so the message reads --port
        // needs a number from 0 to 65535, not "70000".
        return false;
    }
    *value = number;
    return true;
}

// The wrapper fixes T to int, so the literal bounds and the field pointer all deduce the same
// template argument.
bool readInt(const QCommandLineParser& parser, const QString& name, int low, int high, int* value,
             QString* error)
{
    return readNumber(parser, name, low, high, value, error);
}

// Same for double: integer literals such as 1 or 1000 passed as bounds are converted instead of
// making deduction fail.
bool readDouble(const QCommandLineParser& parser, const QString& name, double low, double high,
                double* value, QString* error)
{
    return readNumber(parser, name, low, high, value, error);
}

} // namespace

bool SimOptions::parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays a Lumicrate unit on TCP for the host programs and their tests."));
    // Both options are kept so their isSet can be checked after parsing.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("TCP port to listen on (default 9876, 0: any free)."), QStringLiteral("N")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default: any)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("crate"), QStringLiteral("JSON file describing the modules."),
         QStringLiteral("FILE")},
        {QStringLiteral("module"),
         QStringLiteral("Add a module, e.g. 3:LC4HTM0 (repeatable). Without --crate and "
                        "--module the crate holds one module of each kind at addresses 1 to 7."),
         QStringLiteral("ADDR:KIND")},
        {QStringLiteral("state"),
         QStringLiteral("JSON file keeping the modules' EEPROM across runs."),
         QStringLiteral("FILE")},
        {QStringLiteral("delay"), QStringLiteral("Send every reply this many ms late."),
         QStringLiteral("MS")},
        {QStringLiteral("drop-every"), QStringLiteral("Drop every Nth answer frame."),
         QStringLiteral("N")},
        {QStringLiteral("truncate-every"),
         QStringLiteral("Send every Nth answer frame one payload byte short."),
         QStringLiteral("N")},
        {QStringLiteral("garbage-every"),
         QStringLiteral("Send 1 to 4 random bytes before every Nth answer frame."),
         QStringLiteral("N")},
        {QStringLiteral("close-after"),
         QStringLiteral("Close a connection when it sends its Nth frame, unanswered."),
         QStringLiteral("N")},
        {QStringLiteral("silent"), QStringLiteral("The module at ADDR never answers (repeatable)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("verbose"), QStringLiteral("Log connections and every frame in hex.")},
        {QStringLiteral("discovery-port"),
         QStringLiteral("UDP port the discovery broadcast is answered on (default 9877)."),
         QStringLiteral("N")},
        {QStringLiteral("no-discovery"), QStringLiteral("Do not answer discovery broadcasts.")},
        {QStringLiteral("meter"),
         QStringLiteral("Start the reference multimeter, measuring OUTPUT of the module at ADDR "
                        "(e.g. 5:current; a crate file may give it as \"meter\" instead). "
                        "Outputs: current, voltage (SSPD drivers, bias source); current "
                        "(control line, heater); current, voltage, pressureVoltageP, "
                        "pressureVoltageN (LC4TDM0); current0..3, voltage0..3 (LC4TDM1)."),
         QStringLiteral("ADDR:OUTPUT")},
        {QStringLiteral("meter-shunt"),
         QStringLiteral("The output current flows through a shunt of OHMS; the meter's voltage "
                        "functions read the voltage across it."),
         QStringLiteral("OHMS")},
        {QStringLiteral("meter-port"),
         QStringLiteral("TCP port of the meter's SCPI socket (default 5025, 0: any free)."),
         QStringLiteral("N")},
        {QStringLiteral("meter-pty"),
         QStringLiteral("Also serve the meter's serial port on a pseudo-terminal, with a "
                        "symbolic link to it at LINK."),
         QStringLiteral("LINK")},
        {QStringLiteral("meter-integration"),
         QStringLiteral("Integration time per reading (default: from the resolution asked, "
                        "200 ms at the default resolution and 50 Hz)."),
         QStringLiteral("MS")},
        {QStringLiteral("meter-line-frequency"),
         QStringLiteral("Power-line frequency the integration is counted in (default 50)."),
         QStringLiteral("HZ")},
        {QStringLiteral("meter-silent"),
         QStringLiteral("The meter takes commands and never answers.")},
        {QStringLiteral("meter-garbage"),
         QStringLiteral("The meter answers readings with text that is no number.")},
        {QStringLiteral("meter-delay"), QStringLiteral("Every meter answer this many ms later."),
         QStringLiteral("MS")},
        {QStringLiteral("meter-scale"),
         QStringLiteral("The meter's readings come out FACTOR times what they should be, as "
                        "with a broken range relay (default 1)."),
         QStringLiteral("FACTOR")},
    });
    // Taken before parsing, so helpText is filled even when parsing then fails.
    helpText = parser.helpText();
    // parse, unlike process, does not print or exit by itself: unknown options and missing values
    // come back through errorText.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Only recorded here; main prints help or version. The remaining options are still checked, so
    // --help together with a bad --port still fails.
    helpRequested = parser.isSet(help);
    versionRequested = parser.isSet(version);
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return false;
    }

    // Read into an int so the range check runs before narrowing to quint16; 0 asks for any free
    // port. If any option in the chain fails, port is never assigned and keeps its old value.
    int portNumber = port;
    // The chain stops at the first bad option, and *error holds that option's message.
    if (!readInt(parser, QStringLiteral("port"), 0, 65535, &portNumber, error) ||
        !readInt(parser, QStringLiteral("delay"), 0, 600000, &server.delayMs, error) ||
        !readInt(parser, QStringLiteral("drop-every"), 0, 1000000, &server.dropEvery, error) ||
        !readInt(parser, QStringLiteral("truncate-every"), 0, 1000000, &server.truncateEvery,
                 error) ||
        !readInt(parser, QStringLiteral("garbage-every"), 0, 1000000, &server.garbageEvery,
                 error) ||
        !readInt(parser, QStringLiteral("close-after"), 0, 1000000, &server.closeAfter, error))
        return false;
    port = quint16(portNumber);
    int discoveryPortNumber = discoveryPort;
    // The lower bound is 1 here, unlike --port, so the discovery port cannot be left to the
    // system.
    if (!readInt(parser, QStringLiteral("discovery-port"), 1, 65535, &discoveryPortNumber, error))
        return false;
    discoveryPort = quint16(discoveryPortNumber);
    noDiscovery = parser.isSet(QStringLiteral("no-discovery"));

    // localhost and any are accepted as names; anything else must parse as a literal IP address,
    // so a host name fails.
    if (parser.isSet(QStringLiteral("listen"))) {
        const QString text = parser.value(QStringLiteral("listen"));
        if (text == QLatin1String("localhost"))
            listenAddress = QHostAddress(QHostAddress::LocalHost);
        else if (text == QLatin1String("any"))
            listenAddress = QHostAddress(QHostAddress::Any);
        else if (!listenAddress.setAddress(text)) {
            *error = QStringLiteral("--listen needs an IP address, not \"%1\"").arg(text);
            return false;
        }
    }
    // Each occurrence adds one address in 0..255; the check is done here because these values do
    // not go through readNumber.
    for (const QString& text : parser.values(QStringLiteral("silent"))) {
        bool ok = false;
        const int address = text.toInt(&ok);
        if (!ok || address < 0 || address > 255) {
            *error = QStringLiteral("--silent needs a device address, not \"%1\"").arg(text);
            return false;
        }
        server.silent.insert(address);
    }
    // Meter options are checked after the server options, so an error in both reports the server
    // one.
    if (!parseMeter(parser, error))
        return false;
    // An option that was not given yields an empty string, so an empty crateFile or stateFile
    // means the file was not named.
    crateFile = parser.value(QStringLiteral("crate"));
    moduleArguments = parser.values(QStringLiteral("module"));
    stateFile = parser.value(QStringLiteral("state"));
    server.verbose = parser.isSet(QStringLiteral("verbose"));
    return true;
}

// Fills meter from --meter through SimMeterWiring::fromArgument, then from the numeric meter
// options, and then from the flags, stopping at the first error.
bool SimOptions::parseMeter(const QCommandLineParser& parser, QString* error)
{
    if (parser.isSet(QStringLiteral("meter")) &&
        !SimMeterWiring::fromArgument(parser.value(QStringLiteral("meter")), &meter.wiring, error))
        return false;
    // The shunt is read after fromArgument has filled meter.wiring, so a --meter-shunt value lands
    // on that wiring. The scale range includes zero and negative factors.
    if (!readDouble(parser, QStringLiteral("meter-shunt"), 1e-6, 1e9, &meter.wiring.shunt, error) ||
        !readInt(parser, QStringLiteral("meter-port"), 0, 65535, &meter.port, error) ||
        !readInt(parser, QStringLiteral("meter-integration"), 1, 600000, &meter.integrationMs,
                 error) ||
        !readDouble(parser, QStringLiteral("meter-line-frequency"), 1, 1000, &meter.lineFrequency,
                    error) ||
        !readInt(parser, QStringLiteral("meter-delay"), 0, 600000, &meter.delayMs, error) ||
        !readDouble(parser, QStringLiteral("meter-scale"), -1e35, 1e35, &meter.scale, error))
        return false;
    meter.ptyLink = parser.value(QStringLiteral("meter-pty"));
    meter.silent = parser.isSet(QStringLiteral("meter-silent"));
    meter.garbage = parser.isSet(QStringLiteral("meter-garbage"));
    // optionNames lists only the options given on the command line. A plain --meter 5:current
    // leaves the flag false because meter has no hyphen, while --meter-delay 10 sets it.
    for (const QString& name : parser.optionNames()) {
        if (name.startsWith(QLatin1String("meter-")))
            meterOptionsGiven = true;
    }
    return true;
}

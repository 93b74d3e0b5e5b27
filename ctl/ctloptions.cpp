/*
 * Reads lc-ctl's command line into the CtlOptions fields and checks it, so that bad usage is
 * refused before any unit is contacted. parse() hides negative numbers from QCommandLineParser,
 * parses, and restores them wherever a positional argument or option value is read. It matches the
 * first positional argument against the shapes table to get the command and its allowed argument
 * count, and rejects options that belong to other commands. It then converts hosts, address, name,
 * value, numeric options and sweep ranges in turn, stopping at the first error with its text in
 * *error.
 */
#include "ctloptions.h"

#include "qcustomlib.h"
#include "sweepplan.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {

// Prefix of a placeholder; the number after it indexes the hidden list, so the first hidden
// argument becomes this mark followed by 0.
const QString placeholderMark = QStringLiteral("\x01");

// QCommandLineParser takes "-1e-6" for a cluster of short options; negative
// numbers stand in as placeholders while it parses.
QStringList hideNegativeNumbers(QStringList const& arguments, QStringList* hidden)
{
    // Matches a minus followed by a digit, a dot and a digit, inf or nan, so "-1e-6", "-.5" and
    // "-5:5:1" are hidden while "-x" and "--port" are not; non-finite values hidden here are
    // refused later by readNumber.
    static const QRegularExpression negative(QStringLiteral("^-(\\d|\\.\\d|inf|nan)"));
    QStringList result;
    for (int i = 0; i < arguments.size(); ++i) {
        QString const& argument = arguments.at(i);
        // Index 0 is the program name and passes through unchanged. Example: in {"lc-ctl",
        // "sweep-counts", ..., "--bias", "-5:5:1"}, the mark plus "0" replaces "-5:5:1", and
        // "-5:5:1" goes to hidden[0].
        if (i > 0 && negative.match(argument).hasMatch()) {
            result.append(placeholderMark + QString::number(hidden->size()));
            hidden->append(argument);
        } else {
            result.append(argument);
        }
    }
    return result;
}

QString restore(QString const& text, QStringList const& hidden)
{
    // Only texts that start with the mark are placeholders; anything else, including the empty
    // value of an unset option, comes back as it was.
    if (!text.startsWith(placeholderMark))
        return text;
    // An index outside the hidden list yields an empty string rather than a failure.
    return hidden.value(text.mid(1).toInt());
}

bool readNumber(QString const& text, double* value)
{
    // The C locale makes the decimal separator a dot whatever the user's locale, and rejecting
    // group separators turns "1,000" into an error instead of 1000.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = c.toDouble(text.trimmed(), &ok);
    // Any non-finite result is refused, so every stored number is finite.
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

bool readInteger(QString const& text, qint64 low, qint64 high, int* value)
{
    bool ok = false;
    // Base 10 only. Bounds are inclusive, and every caller's bounds fit in an int, so the
    // narrowing below keeps the value.
    const qint64 number = text.trimmed().toLongLong(&ok, 10);
    if (!ok || number < low || number > high)
        return false;
    *value = int(number);
    return true;
}

// One row of the command table: the word typed, the Command it selects, how many positional
// arguments it takes, and the usage line shown in the help and in errors.
struct CommandShape
{
    const char* name;
    CtlOptions::Command command;
    int fixed;    // positional arguments after the command
    int optional; // further ones that may follow
    const char* use;
};

// Scan takes one host and up to 1000 more; set takes NAME and optionally VALUE, so "set H 3 bias"
// passes the count check and set() decides whether VALUE was needed.
const CommandShape shapes[] = {
    {"discover", CtlOptions::Command::Discover, 0, 0, "discover"},
    {"info", CtlOptions::Command::Info, 2, 0, "info HOST ADDR"},
    {"scan", CtlOptions::Command::Scan, 1, 1000, "scan HOST [HOST...]"},
    {"list", CtlOptions::Command::List, 2, 0, "list HOST ADDR"},
    {"get", CtlOptions::Command::Get, 3, 0, "get HOST ADDR NAME"},
    {"set", CtlOptions::Command::Set, 3, 1, "set HOST ADDR NAME [VALUE]"},
    {"sweep-counts", CtlOptions::Command::SweepCounts, 2, 0,
     "sweep-counts HOST ADDR --bias|--comparator START:STOP:STEP"},
    {"sweep-iv", CtlOptions::Command::SweepIv, 2, 0,
     "sweep-iv HOST ADDR --voltage|--current START:STOP:STEP --time-step MS"},
    {"watch", CtlOptions::Command::Watch, 3, 0, "watch HOST ADDR NAME --every SECONDS"},
};

} // namespace

bool CtlOptions::parse(QStringList const& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Scripts the modules of a Lumicrate unit.\n\nCommands:\n") +
        [] {
            QStringList lines;
            for (CommandShape const& shape : shapes)
                lines << QStringLiteral("  ") + QLatin1String(shape.use);
            return lines.join(QLatin1Char('\n'));
        }() +
        QStringLiteral("\n\nExit status: 0 success, 1 a module or unit failed, 2 bad usage; "
                       "an interrupted sweep ends with 128 plus the signal's number."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("discover, info, scan: print JSON."));
    const QCommandLineOption attemptsOption(
        QStringLiteral("attempts"),
        QStringLiteral("Requests sent before a module counts as silent (default %1).")
            .arg(defaultAttempts),
        QStringLiteral("N"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout-ms"),
        QStringLiteral("Wait for each answer (default %1 ms).").arg(defaultTimeoutMs),
        QStringLiteral("MS"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("The unit's TCP port (default 9876)."),
                                        QStringLiteral("N"));
    const QCommandLineOption biasOption(
        QStringLiteral("bias"), QStringLiteral("sweep-counts over the bias current, in uA."),
        QStringLiteral("START:STOP:STEP"));
    const QCommandLineOption comparatorOption(
        QStringLiteral("comparator"),
        QStringLiteral("sweep-counts over the comparator level, in V."),
        QStringLiteral("START:STOP:STEP"));
    const QCommandLineOption triggerOption(
        QStringLiteral("trigger"),
        QStringLiteral("sweep-counts ends once the detector voltage exceeds this (default "
                       "%1 V).")
            .arg(defaultTrigger),
        QStringLiteral("V"));
    const QCommandLineOption settlingOption(
        QStringLiteral("settling-ms"),
        QStringLiteral("sweep-counts: how long the detector stays shorted at the start "
                       "(default %1 ms).")
            .arg(defaultSettlingMs),
        QStringLiteral("MS"));
    const QCommandLineOption voltageOption(QStringLiteral("voltage"),
                                           QStringLiteral("sweep-iv over the voltage, in mV."),
                                           QStringLiteral("START:STOP:STEP"));
    const QCommandLineOption currentOption(QStringLiteral("current"),
                                           QStringLiteral("sweep-iv over the current, in uA."),
                                           QStringLiteral("START:STOP:STEP"));
    const QCommandLineOption timeStepOption(QStringLiteral("time-step"),
                                            QStringLiteral("sweep-iv: milliseconds per point."),
                                            QStringLiteral("MS"));
    const QCommandLineOption outputOption(
        QStringLiteral("output"),
        QStringLiteral("Sweeps: write the window's data file here (replaced whole) instead of "
                       "CSV on standard output."),
        QStringLiteral("FILE"));
    const QCommandLineOption everyOption(QStringLiteral("every"),
                                         QStringLiteral("watch: seconds between readings "
                                                        "(default 1)."),
                                         QStringLiteral("SECONDS"));
    parser.addOptions({jsonOption, attemptsOption, timeoutOption, portOption, biasOption,
                       comparatorOption, triggerOption, settlingOption, voltageOption,
                       currentOption, timeStepOption, outputOption, everyOption});
    // Taken before parsing, so the caller has it even when parse() returns false.
    helpText = parser.helpText();

    QStringList hidden;
    // parse() rather than process(): errors come back as text instead of ending the program.
    if (!parser.parse(hideNegativeNumbers(arguments, &hidden))) {
        *error = parser.errorText();
        return false;
    }
    helpRequested = parser.isSet(help);
    versionRequested = parser.isSet(version);
    // With --help or --version nothing else is checked, so "lc-ctl --help bogus" still succeeds.
    if (helpRequested || versionRequested)
        return true;
    // Named value, so the member of the same name has to be reached as this->value further down.
    auto value = [&](QCommandLineOption const& option) {
        return restore(parser.value(option), hidden);
    };

    QStringList positional;
    for (QString const& text : parser.positionalArguments())
        positional.append(restore(text, hidden));
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given (see --help)");
        return false;
    }
    const CommandShape* shape = nullptr;
    for (CommandShape const& candidate : shapes) {
        if (positional.first() == QLatin1String(candidate.name))
            shape = &candidate;
    }
    if (!shape) {
        *error = QStringLiteral("unknown command \"%1\" (see --help)").arg(positional.first());
        return false;
    }
    command = shape->command;
    const int count = positional.size() - 1;
    if (count < shape->fixed || count > shape->fixed + shape->optional) {
        *error = QStringLiteral("usage: lc-ctl %1").arg(QLatin1String(shape->use));
        return false;
    }

    // Options that belong to other commands are mistakes, not noise.
    const QList<QPair<QCommandLineOption, QList<Command>>> owners = {
        {jsonOption, {Command::Discover, Command::Info, Command::Scan}},
        {biasOption, {Command::SweepCounts}},
        {comparatorOption, {Command::SweepCounts}},
        {triggerOption, {Command::SweepCounts}},
        {settlingOption, {Command::SweepCounts}},
        {voltageOption, {Command::SweepIv}},
        {currentOption, {Command::SweepIv}},
        {timeStepOption, {Command::SweepIv}},
        {outputOption, {Command::SweepCounts, Command::SweepIv}},
        {everyOption, {Command::Watch}},
    };
    // Options absent from the owners table, such as --attempts, --timeout-ms and --port, go with
    // every command.
    for (auto const& owner : owners) {
        if (parser.isSet(owner.first) && !owner.second.contains(command)) {
            *error = QStringLiteral("--%1 does not go with %2")
                         .arg(owner.first.names().first(), QLatin1String(shape->name));
            return false;
        }
    }

    // Every argument of scan is a host; the other commands have one, first.
    const int hostCount = command == Command::Scan ? count : qMin(count, 1);
    for (int i = 1; i <= hostCount; ++i) {
        const QHostAddress address = convertToHostAddress(positional.at(i));
        // A null result from convertToHostAddress is refused, quoting the text as typed.
        if (address.isNull()) {
            *error = QStringLiteral("HOST must be an IP address, not \"%1\"").arg(positional.at(i));
            return false;
        }
        hostTexts.append(positional.at(i));
        hosts.append(address);
    }
    if (hostCount > 0) {
        hostText = hostTexts.first();
        host = hosts.first();
    }
    // All of scan's arguments are hosts, so ADDR, NAME and VALUE are read only for the other
    // commands.
    if (count >= 2 && command != Command::Scan) {
        int number = 0;
        if (!readInteger(positional.at(2), 0, 254, &number)) {
            *error = QStringLiteral("ADDR must be a device address from 0 to 254, not \"%1\"")
                         .arg(positional.at(2));
            return false;
        }
        address = quint8(number);
    }
    if (count >= 3 && command != Command::Scan)
        name = positional.at(3);
    if (count >= 4 && command != Command::Scan) {
        this->value = positional.at(4);
        valueGiven = true;
    }

    json = parser.isSet(jsonOption);
    // One scratch variable serves every integer option; each field is written only after
    // readInteger accepts its text.
    int number = 0;
    if (parser.isSet(attemptsOption)) {
        if (!readInteger(value(attemptsOption), 1, 100, &number)) {
            *error = QStringLiteral("--attempts needs a number from 1 to 100");
            return false;
        }
        attempts = number;
        attemptsGiven = true;
    }
    if (parser.isSet(timeoutOption)) {
        if (!readInteger(value(timeoutOption), 1, 600000, &number)) {
            *error = QStringLiteral("--timeout-ms needs a number from 1 to 600000");
            return false;
        }
        timeoutMs = number;
    }
    if (parser.isSet(portOption)) {
        if (!readInteger(value(portOption), 1, 65535, &number)) {
            *error = QStringLiteral("--port needs a number from 1 to 65535");
            return false;
        }
        port = quint16(number);
    }
    if (parser.isSet(settlingOption)) {
        if (!readInteger(value(settlingOption), 0, 600000, &number)) {
            *error = QStringLiteral("--settling-ms needs a number from 0 to 600000");
            return false;
        }
        settlingMs = number;
    }
    // --trigger is checked only for being a finite number, with no range.
    if (parser.isSet(triggerOption) && !readNumber(value(triggerOption), &trigger)) {
        *error = QStringLiteral("--trigger needs a number of volts");
        return false;
    }
    if (parser.isSet(everyOption)) {
        // everySeconds is written before the range check, but a false return fails the whole
        // parse.
        if (!readNumber(value(everyOption), &everySeconds) || everySeconds < 0.001 ||
            everySeconds > 86400) {
            *error = QStringLiteral("--every needs a number of seconds from 0.001 to 86400");
            return false;
        }
    }
    output = value(outputOption);
    // An unset --output leaves output empty, which the sweeps take as CSV on standard output; only
    // a value given explicitly as empty is refused.
    if (parser.isSet(outputOption) && output.isEmpty()) {
        *error = QStringLiteral("--output needs a file name");
        return false;
    }

    if (command == Command::SweepCounts || command == Command::SweepIv) {
        const bool counts = command == Command::SweepCounts;
        const QCommandLineOption& first = counts ? biasOption : voltageOption;
        const QCommandLineOption& second = counts ? comparatorOption : currentOption;
        // Both set or both unset is refused, so exactly one range option is chosen. Example:
        // sweep-counts with both --bias and --comparator fails with "sweep-counts needs exactly
        // one of --bias and --comparator".
        if (parser.isSet(first) == parser.isSet(second)) {
            *error =
                QStringLiteral("%1 needs exactly one of --%2 and --%3")
                    .arg(QLatin1String(shape->name), first.names().first(), second.names().first());
            return false;
        }
        const QCommandLineOption& chosen = parser.isSet(first) ? first : second;
        // The flag is true only when the second option of the pair is the one given.
        if (counts)
            comparatorSweep = parser.isSet(second);
        else
            currentSweep = parser.isSet(second);
        // Split after restore, so a range hidden whole, such as "-5:5:1", becomes its three
        // numbers here.
        const QStringList range = value(chosen).split(QLatin1Char(':'));
        if (range.size() != 3 || !readNumber(range.at(0), &start) ||
            !readNumber(range.at(1), &stop) || !readNumber(range.at(2), &step)) {
            *error = QStringLiteral("--%1 needs START:STOP:STEP, three numbers, not \"%2\"")
                         .arg(chosen.names().first(), value(chosen));
            return false;
        }
        // The trimmed texts are kept beside the numbers because planSweep works from text.
        startText = range.at(0).trimmed();
        stopText = range.at(1).trimmed();
        stepText = range.at(2).trimmed();
        if (counts) {
            // The window's loop only climbs: any other step would never reach STOP.
            if (!(step > 0) || stop < start) {
                *error = QStringLiteral("--%1 needs STEP above 0 and STOP not below START")
                             .arg(chosen.names().first());
                return false;
            }
        } else {
            // Whole milliseconds from 0 to the int maximum; the text, not number, is what gets
            // stored.
            if (!parser.isSet(timeStepOption) ||
                !readInteger(value(timeStepOption), 0, 0x7fffffff, &number)) {
                *error = QStringLiteral("sweep-iv needs --time-step MS, whole milliseconds");
                return false;
            }
            timeStepText = value(timeStepOption).trimmed();
            // The plan is built only to check the range now, so a bad one is a usage error before
            // connecting; sweepIv() plans again from the same texts.
            SweepPlan plan;
            if (!planSweep(currentSweep ? 1 : 0, startText, stopText, stepText, timeStepText, &plan,
                           error))
                return false;
        }
    }
    return true;
}

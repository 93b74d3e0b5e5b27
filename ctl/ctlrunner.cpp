/*
 * Carries out one parsed lc-ctl command and returns the process exit code: Success, Failure when a
 * module or unit failed, BadUsage, or 128 plus the signal's number after an interruption. run()
 * dispatches by command. info and scan go through UnitScan, while list, get, set, watch and the
 * sweeps open a CtlModule and look up the property in the driver property table. Long waits run
 * through CtlInterrupt::waitFor, which the finished handlers end through wake(). Results go to
 * standard output as text, JSON or CSV, and messages go to standard error prefixed with lc-ctl.
 */
#include "ctlrunner.h"

#include "atomicfile.h"
#include "countssweep.h"
#include "ctlinterrupt.h"
#include "ctlmodule.h"
#include "driverpropertytable.h"
#include "exchangequeue.h"
#include "floattext.h"
#include "ivdatafile.h"
#include "ivsweep.h"
#include "lctcpsocketiointerface.h"
#include "qcustomlib.h"
#include "sweepdatafile.h"
#include "unitscan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

// Scan asks addresses 0 to this value of every unit.
constexpr int scanLastAddress = 31;
// Enough to find a module that misses one request; a silent address costs them
// once for the whole unit, as every address is asked at once.
constexpr int scanProbeAttempts = 2;

// Each write is flushed at once, so a reader on a pipe sees lines and progress as they happen,
// even while the program blocks in a wait.
void write(FILE* stream, QString const& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void print(QString const& text)
{
    write(stdout, text);
}

QString jsonLine(QJsonDocument const& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QString csvNumber(double value)
{
    // The shortest text that reads back as the same double, so 0.1 prints as 0.1 rather than with
    // its full binary expansion.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A field with a comma, a quote or a line end is quoted, its quotes doubled.
QString csvField(QString const& text)
{
    // Example: a"b becomes "a""b" with the outer quotes added, while bias stays unquoted.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Rows of this name in any kind, the way the command needs them.
QVector<const DriverPropertyRow*> rowsNamed(QString const& name, bool forSet)
{
    QVector<const DriverPropertyRow*> rows;
    // A name counts if any kind has it in the needed direction, so a get of a set-only name finds
    // no rows.
    for (DriverKind const& kind : driverKinds()) {
        const DriverPropertyRow* row = kind.property(name);
        if (row && (forSet ? row->canSet : row->canGet))
            rows.append(row);
    }
    return rows;
}

// "N points" on standard error while a sweep runs, when someone watches it.
class Progress
{
public:
    // Shown only when standard error is a terminal, so redirected output stays free of progress
    // lines.
    Progress() : m_shown(::isatty(STDERR_FILENO) == 1) {}
    ~Progress()
    {
        // Ends the overwritten line so the next message starts on a line of its own.
        if (m_shown && m_count > 0)
            write(stderr, QStringLiteral("\n"));
    }
    void point(QPointF const& point)
    {
        ++m_count;
        // The carriage return goes back to the line start and the escape erases what is left of a
        // longer earlier line, so each point replaces the last.
        if (m_shown)
            write(stderr, QStringLiteral("\rpoint %1: %2 %3\x1b[K")
                              .arg(m_count)
                              .arg(csvNumber(point.x()), csvNumber(point.y())));
    }

private:
    bool m_shown;
    int m_count = 0;
};

} // namespace

CtlRunner::CtlRunner(CtlOptions const& options, CtlInterrupt* interrupt)
    : m_options(options), m_interrupt(interrupt)
{
}

int CtlRunner::fail(QString const& message) const
{
    write(stderr, QStringLiteral("lc-ctl: %1\n").arg(message));
    return Failure;
}

int CtlRunner::usage(QString const& message) const
{
    write(stderr, QStringLiteral("lc-ctl: %1\n").arg(message));
    return BadUsage;
}

int CtlRunner::interruptedCode() const
{
    // Example: SIGINT, number 2, gives 130.
    return 128 + m_interrupt->signal();
}

int CtlRunner::run()
{
    switch (m_options.command) {
    case CtlOptions::Command::Discover:
        return discover();
    case CtlOptions::Command::Info:
        return info();
    case CtlOptions::Command::Scan:
        return scan();
    case CtlOptions::Command::List:
        return list();
    case CtlOptions::Command::Get:
        return get();
    case CtlOptions::Command::Set:
        return set();
    case CtlOptions::Command::Watch:
        return watch();
    case CtlOptions::Command::SweepCounts:
        return sweepCounts();
    case CtlOptions::Command::SweepIv:
        return sweepIv();
    case CtlOptions::Command::None:
        break;
    }
    return usage(QStringLiteral("no command given (see --help)"));
}

bool CtlRunner::openModule(CtlModule* module, int* code)
{
    QString error;
    // The unit's link is connected first; the error text from either step goes to standard error
    // and *code becomes Failure.
    if (!module->connectUnit(&error) ||
        !module->open(m_options.address, m_options.attempts, &error)) {
        *code = fail(error);
        return false;
    }
    return true;
}

const DriverPropertyRow* CtlRunner::rowOf(CtlModule const& module, bool forSet, int* code)
{
    // An unknown kind is a module failure, but a property the kind lacks, or lacks in this
    // direction, is bad usage.
    if (!module.kind()) {
        *code = fail(QStringLiteral("the module at address %1 is of no known kind (\"%2\")")
                         .arg(m_options.address)
                         .arg(module.typeString()));
        return nullptr;
    }
    const DriverPropertyRow* row = module.kind()->property(m_options.name);
    if (!row || !(forSet ? row->canSet : row->canGet)) {
        *code = usage(QStringLiteral("a %1 has no property \"%2\" to %3 (see lc-ctl list)")
                          .arg(module.kind()->name, m_options.name,
                               forSet ? QStringLiteral("set") : QStringLiteral("get")));
        return nullptr;
    }
    return row;
}

int CtlRunner::discover()
{
    const QStringList units = availableLumicrates();
    if (m_options.json)
        print(jsonLine(QJsonDocument(QJsonArray::fromStringList(units))));
    else if (!units.isEmpty())
        print(units.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return Success;
}

bool CtlRunner::scanUnits(QVector<UnitScan::Unit> const& units, int first, int last,
                          int probeAttempts, QVector<UnitScan::Result>* results)
{
    UnitScan scan;
    scan.setAddresses(first, last);
    scan.setProbeAttempts(probeAttempts);
    scan.setAttempts(m_options.attempts);
    scan.setTimeOutMs(m_options.timeoutMs);
    bool ended = false;
    // The lambda captures locals by reference; waitFor returns before this function does, so they
    // are still alive when it runs.
    QObject::connect(&scan, &UnitScan::finished, [&] {
        ended = true;
        m_interrupt->wake();
    });
    scan.start(units);
    // No time limit: only the finished signal or an interruption ends the wait, and any end other
    // than Done returns false with results untouched.
    if (m_interrupt->waitFor([&] { return ended; }, std::numeric_limits<int>::max()) !=
        CtlInterrupt::WaitEnd::Done)
        return false;
    *results = scan.results();
    return true;
}

int CtlRunner::info()
{
    QVector<UnitScan::Result> results;
    // One unit and one address: first and last are both the given address, and probing uses the
    // full attempt count.
    if (!scanUnits({{m_options.hostText, m_options.host, m_options.port}}, m_options.address,
                   m_options.address, m_options.attempts, &results))
        return interruptedCode();
    UnitScan::Result const& unit = results.first();
    // A unit-level error is reported before per-module failures, and an empty module list means
    // the module stayed silent.
    if (!unit.error.isEmpty())
        return fail(unit.error);
    if (!unit.failures.isEmpty())
        return fail(unit.failures.first());
    if (unit.modules.isEmpty())
        return fail(QStringLiteral("the module at address %1 of %2 port %3 does not answer")
                        .arg(m_options.address)
                        .arg(m_options.host.toString())
                        .arg(m_options.port));
    ModuleIdentity const& identity = unit.modules.first();
    print(m_options.json ? jsonLine(QJsonDocument(identity.json())) : identity.text());
    return Success;
}

int CtlRunner::scan()
{
    QVector<UnitScan::Unit> units;
    for (int i = 0; i < m_options.hosts.size(); ++i)
        units.append({m_options.hostTexts.at(i), m_options.hosts.at(i), m_options.port});
    QVector<UnitScan::Result> results;
    // Unless --attempts was given, probes use scanProbeAttempts while modules that answer still
    // get m_options.attempts.
    const int probeAttempts = m_options.attemptsGiven ? m_options.attempts : scanProbeAttempts;
    if (!scanUnits(units, 0, scanLastAddress, probeAttempts, &results))
        return interruptedCode();
    QJsonArray found;
    QStringList blocks;
    bool failed = false;
    for (UnitScan::Result const& unit : results) {
        // Errors are reported per unit and the scan goes on; modules found on other units are
        // still printed, and the exit code becomes Failure.
        if (!unit.error.isEmpty()) {
            fail(unit.error);
            failed = true;
            continue;
        }
        for (QString const& failure : unit.failures)
            fail(failure);
        failed = failed || !unit.failures.isEmpty();
        // A reachable unit where nothing answered also counts as a failure.
        if (unit.modules.isEmpty() && unit.failures.isEmpty()) {
            fail(QStringLiteral("no module of %1 answers at addresses 0 to %2")
                     .arg(unit.unit.name)
                     .arg(scanLastAddress));
            failed = true;
        }
        for (ModuleIdentity const& identity : unit.modules) {
            QJsonObject object = identity.json();
            // The host field tells apart modules of several units in the one JSON array.
            object.insert(QStringLiteral("host"), unit.unit.name);
            found.append(object);
            blocks.append(QStringLiteral("host: ") + unit.unit.name + QLatin1Char('\n') +
                          identity.text());
        }
    }
    if (m_options.json)
        print(jsonLine(QJsonDocument(found)));
    else
        print(blocks.join(QLatin1Char('\n')));
    return failed ? Failure : Success;
}

int CtlRunner::list()
{
    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    if (!openModule(&module, &code))
        return code;
    if (!module.kind())
        return fail(QStringLiteral("the module at address %1 is of no known kind (\"%2\")")
                        .arg(m_options.address)
                        .arg(module.typeString()));
    QString text;
    for (DriverPropertyRow const& row : module.kind()->properties)
        text += QStringLiteral("%1\t%2\t%3\n").arg(row.name, row.type, row.direction());
    print(text);
    return Success;
}

int CtlRunner::unknownName(bool forSet) const
{
    // Returns Success when some kind has the name, so the caller's if carries on; otherwise it
    // prints the usage message and returns BadUsage, all before the unit is connected.
    if (!rowsNamed(m_options.name, forSet).isEmpty())
        return Success;
    return usage(QStringLiteral("no module kind has a property \"%1\" to %2")
                     .arg(m_options.name, forSet ? QStringLiteral("set") : QStringLiteral("get")));
}

QString CtlRunner::valueError(DriverPropertyRow const& row) const
{
    QString error;
    // A row of type command needs no VALUE, but the value, possibly empty, still goes through
    // row.check.
    if (!m_options.valueGiven && row.type != QLatin1String("command"))
        return QStringLiteral("%1 needs a VALUE").arg(m_options.name);
    if (!row.check(m_options.value, &error))
        return QStringLiteral("%1: %2").arg(m_options.name, error);
    return QString();
}

const DriverPropertyRow* CtlRunner::openProperty(CtlModule* module, bool forSet, int* code)
{
    // Null with *code set by whichever step failed.
    return openModule(module, code) ? rowOf(*module, forSet, code) : nullptr;
}

int CtlRunner::noAnswer() const
{
    return fail(QStringLiteral("no answer to %1 from the module at address %2")
                    .arg(m_options.name)
                    .arg(m_options.address));
}

int CtlRunner::get()
{
    if (const int code = unknownName(false))
        return code;
    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    const DriverPropertyRow* row = openProperty(&module, false, &code);
    if (!row)
        return code;
    QString text;
    if (!row->read(*module.driver(), m_options.attempts, &text))
        return noAnswer();
    print(text + QLatin1Char('\n'));
    return Success;
}

int CtlRunner::set()
{
    if (const int code = unknownName(true))
        return code;
    // Refused before the unit is connected when no kind could take the value for
    // one reason; where the reason differs by kind (a record's fields), the
    // module's own kind gives it once the module is identified.
    QStringList errors;
    // Example: if every kind's row rejects the value with the same text, that one text is refused
    // before connecting; if one kind accepts (an empty text) and another refuses, two entries
    // remain and the module's own kind decides.
    for (const DriverPropertyRow* row : rowsNamed(m_options.name, true))
        errors.append(valueError(*row));
    errors.removeDuplicates();
    if (errors.size() == 1 && !errors.first().isEmpty())
        return usage(errors.first());

    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    const DriverPropertyRow* row = openProperty(&module, true, &code);
    if (!row)
        return code;
    // The module's own row checks again, since the pre-check could not choose among kinds that
    // disagreed.
    const QString error = valueError(*row);
    if (!error.isEmpty())
        return usage(error);
    if (!row->write(*module.driver(), m_options.value, m_options.attempts))
        return fail(QStringLiteral("the module at address %1 did not confirm %2")
                        .arg(m_options.address)
                        .arg(m_options.name));
    return Success;
}

int CtlRunner::watch()
{
    if (const int code = unknownName(false))
        return code;
    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    const DriverPropertyRow* row = openProperty(&module, false, &code);
    if (!row)
        return code;
    const double periodMs = m_options.everySeconds * 1000;
    QElapsedTimer clock;
    clock.start();
    for (qint64 reading = 0;; ++reading) {
        QString text;
        const bool ok = row->read(*module.driver(), m_options.attempts, &text);
        // Checked after the read, so a read cut short by a signal ends with Success rather than a
        // no-answer failure.
        if (m_interrupt->interrupted())
            return Success;
        if (!ok)
            return noAnswer();
        print(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(',') +
              csvField(text) + QLatin1Char('\n'));
        // On a fixed grid from the start, so that slow answers do not drift it;
        // readings that could not be taken in time are skipped.
        const qint64 elapsed = clock.elapsed();
        // Example with a 1 s period: a read finishing at 150 ms keeps reading 0 and waits until
        // 1000 ms; one finishing at 2300 ms jumps reading to 2, skipping slot 1, and waits 700 ms
        // for the 3000 ms slot.
        reading = qMax<qint64>(reading, qint64(std::floor(double(elapsed) / periodMs)));
        const qint64 next = qint64(std::llround(double(reading + 1) * periodMs));
        // Waits with no condition for the rest of the slot; an interruption ends watch with
        // Success, and any other end starts the next reading.
        if (m_interrupt->waitFor(nullptr, int(qMax<qint64>(0, next - elapsed))) ==
            CtlInterrupt::WaitEnd::Interrupted)
            return Success;
    }
}

int CtlRunner::runSweep(Sweep* sweep, std::function<void()> const& start, QString const& header,
                        std::function<QString(double)> const& number, FileWriter const& writeFile)
{
    const bool toFile = !m_options.output.isEmpty();
    if (!toFile)
        print(header + QLatin1Char('\n'));
    Progress progress;
    // Points are printed as they arrive; with --output they only feed the progress line and are
    // written at the end.
    QObject::connect(sweep, &Sweep::pointMeasured, [&](QPointF const& point) {
        progress.point(point);
        if (!toFile)
            print(number(point.x()) + QLatin1Char(',') + number(point.y()) + QLatin1Char('\n'));
    });
    bool ended = false;
    Sweep::End end = Sweep::End::Completed;
    QString text;
    QObject::connect(sweep, &Sweep::finished, [&](Sweep::End how, QString const& why) {
        ended = true;
        end = how;
        text = why;
        m_interrupt->wake();
    });
    start();
    const auto done = [&] { return ended; };
    // On interruption the sweep is told to stop, and the second wait, with signals ignored, lets
    // it reach finished before its points are written.
    if (m_interrupt->waitFor(done, std::numeric_limits<int>::max()) ==
        CtlInterrupt::WaitEnd::Interrupted) {
        sweep->stop();
        m_interrupt->waitFor(done, std::numeric_limits<int>::max(), CtlInterrupt::Signals::Ignored);
    }
    // A failed sweep or a lost unit writes no file.
    if (end == Sweep::End::Failed || end == Sweep::End::UnitLost)
        return fail(QStringLiteral("sweep of the module at address %1: %2")
                        .arg(m_options.address)
                        .arg(text));
    QString error;
    // Interrupted, the points so far go to the file as a whole file.
    if (toFile && !writeFile(m_options.output, sweep->points(), &error))
        return fail(QStringLiteral("cannot write %1: %2").arg(m_options.output, error));
    // The file is written first, so an interrupted sweep with --output still leaves its points on
    // disk.
    if (m_interrupt->interrupted()) {
        fail(QStringLiteral("sweep interrupted after %1 points").arg(sweep->points().size()));
        return interruptedCode();
    }
    return Success;
}

int CtlRunner::sweepCounts()
{
    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    if (!openModule(&module, &code))
        return code;
    // Only the two SSPD driver types can run a counts sweep; any other kind is a module failure,
    // not bad usage.
    if (!qobject_cast<SspdDriverM0*>(module.driver()) &&
        !qobject_cast<SspdDriverM1*>(module.driver()))
        return fail(QStringLiteral("the module at address %1 is no SSPD driver (\"%2\")")
                        .arg(m_options.address)
                        .arg(module.typeString()));
    ExchangeQueue queue;
    CountsSweep sweep(module.driver(), &queue);
    CountsSweep::Settings settings;
    // The swept quantity is the comparator level or the bias current, as parse() chose.
    settings.type = m_options.comparatorSweep ? CountsSweep::Comparator : CountsSweep::Bias;
    settings.start = m_options.start;
    settings.stop = m_options.stop;
    settings.step = m_options.step;
    settings.trigger = m_options.trigger;
    settings.settlingMs = m_options.settlingMs;
    return runSweep(
        &sweep, [&] { sweep.start(settings); },
        m_options.comparatorSweep ? QStringLiteral("comparator_V,counts_per_s")
                                  : QStringLiteral("current_uA,counts_per_s"),
        csvNumber,
        [](QString const& file, QVector<QPointF> const& points, QString* error) {
            // Written through writeFileAtomically, so the file at that path is replaced whole.
            return writeFileAtomically(file, sweepDataFileBytes({points}), error);
        });
}

int CtlRunner::sweepIv()
{
    SweepPlan plan;
    QString error;
    // The same plan parse() already checked; here its result drives the sweep, and any error
    // counts as bad usage.
    if (!planSweep(m_options.currentSweep ? 1 : 0, m_options.startText, m_options.stopText,
                   m_options.stepText, m_options.timeStepText, &plan, &error))
        return usage(error);
    CtlModule module(m_options.host, m_options.port, m_options.timeoutMs);
    int code = Success;
    if (!openModule(&module, &code))
        return code;
    // Only an SIS bias source of type M0 can run an IV sweep.
    auto* source = qobject_cast<SisBiasSourceDriverM0*>(module.driver());
    if (!source)
        return fail(QStringLiteral("the module at address %1 is no SIS bias source (\"%2\")")
                        .arg(m_options.address)
                        .arg(module.typeString()));
    // The IV sweep is given the unit's link as well as the source driver.
    IvSweep sweep(source, module.link());
    return runSweep(
        &sweep, [&] { sweep.start(plan); }, QStringLiteral("voltage_V,current_A"),
        // The module's floats, in their own shortest text.
        [](double value) { return shortestFloatText(float(value)); },
        [](QString const& file, QVector<QPointF> const& points, QString* error) {
            return writeFileAtomically(file, ivDataText({points}), error);
        });
}

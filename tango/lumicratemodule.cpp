/*
 * Serves one module on a networked unit as a Tango device: init_device() reads the device
 * properties, makes a UnitSession in the driver thread and identifies the module, whose type
 * decides which attributes and commands the device gets. Reads, writes, commands, identification
 * and sweep starts go through exchange(), which runs the work in the driver thread and turns the
 * unit's errors into Tango state, status and DevFailed. A running sweep reports through its
 * signals into m_sweepState, guarded by m_sweepMutex because Tango threads read it. dev_state()
 * and takeSweepEnd() turn that record into RUNNING, ON or FAULT. delete_device() stops any sweep
 * before freeing the sweep and the session.
 */
#include "lumicratemodule.h"

#include "countssweep.h"
#include "deviceinfotext.h"
#include "driverpropertytable.h"
#include "driverthread.h"
#include "ivsweep.h"
#include "moduleinterface.h"
#include "sweepplan.h"
#include "unitsession.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

#include <set>

namespace {

// Longer than any module takes to confirm a stop.
constexpr int stopWaitMs = 5000;
// How soon a new sweep point is told by a data-ready event.
constexpr int sweepPollingMs = 100;

// Yields `fallback` when the datum is empty, which is the case for a property that is not set or
// when there is no database; otherwise it extracts the value. For example, an unset UnitPort
// leaves s.port at its default.
template <typename Value> Value property(Tango::DbData& data, int index, Value fallback)
{
    Value value = fallback;
    if (!data[size_t(index)].is_empty())
        data[size_t(index)] >> value;
    return value;
}

} // namespace

// The driver thread is held by reference, so it must outlive every device that uses it.
LumicrateModule::LumicrateModule(Tango::DeviceClass* deviceClass, std::string const& name,
                                 DriverThread& driverThread)
    : Tango::Device_5Impl(deviceClass, name.c_str()), m_driverThread(driverThread)
{
}

LumicrateModule::~LumicrateModule()
{
    delete_device();
}

void LumicrateModule::init_device()
{
    // UNKNOWN lasts until the module first answers; exchange() moves UNKNOWN to ON on success.
    set_state(Tango::UNKNOWN);
    set_status("The module has not been asked yet");
    QString const error = readSettings();
    // With bad settings no session is made, and dev_state() then keeps returning this FAULT
    // because m_session is null.
    if (!error.isEmpty()) {
        set_state(Tango::FAULT);
        set_status(error.toStdString());
        return;
    }
    Settings const s = m_settings;
    // The session is made in the driver thread, so that its Qt objects live there and are only
    // touched there.
    m_driverThread.call([&] {
        m_session = std::make_unique<UnitSession>(s.host, quint16(s.port), s.attempts, s.timeoutMs);
    });
    try {
        identify();
    } catch (Tango::DevFailed const&) {
        // The state and status say it; a later State or Init tries again.
    }
}

void LumicrateModule::delete_device()
{
    // A sweep ends as by StopSweep, before its module goes.
    stopSweep();
    // The sweep goes before the session it was made from, and both go in the driver thread where
    // they live.
    m_driverThread.call([&] {
        m_sweep.reset();
        m_session.reset();
    });
    // A later init_device() must identify again and must not see readings cached for the old
    // session.
    m_identified = false;
    m_readings.clear();
    m_readFailures.clear();
}

// Stores the settings even when they are invalid and returns the first error found, or an empty
// string. Without a database every property keeps its default, so the empty host always gives the
// UnitHost error.
QString LumicrateModule::readSettings()
{
    Tango::DbData data;
    for (char const* name : {"UnitHost", "UnitPort", "DeviceAddress", "Attempts", "TimeoutMs"})
        data.push_back(Tango::DbDatum(name));
    if (Tango::Util::instance()->_UseDb)
        get_db_device()->get_property(data);
    Settings s;
    s.host = QString::fromStdString(property<std::string>(data, 0, std::string()));
    s.port = property<Tango::DevLong>(data, 1, s.port);
    s.address = property<Tango::DevLong>(data, 2, s.address);
    s.attempts = property<Tango::DevLong>(data, 3, s.attempts);
    s.timeoutMs = property<Tango::DevLong>(data, 4, s.timeoutMs);
    m_settings = s;
    if (s.host.isEmpty())
        return QStringLiteral("The device property UnitHost is not set");
    if (s.port < 1 || s.port > 65535)
        return QStringLiteral("The device property UnitPort is %1, not a port from 1 to 65535")
            .arg(s.port);
    // The upper bound of 31 keeps the later quint8 cast of the address exact.
    if (s.address < 0 || s.address > 31)
        return QStringLiteral(
                   "The device property DeviceAddress is %1, not an address from 0 to 31")
            .arg(s.address);
    if (s.attempts < 1 || s.timeoutMs < 1)
        return QStringLiteral("The device properties Attempts and TimeoutMs must be at least 1");
    return QString();
}

// Any exception from exchange() propagates before m_identified is set. The interface is rebuilt
// only when the module's type differs from the one last built, so a repeated Init on the same
// module keeps its attributes and commands.
void LumicrateModule::identify()
{
    quint8 const address = quint8(m_settings.address);
    exchange([&](UnitSession& session) {
        m_identity = session.open(address);
        return QString();
    });
    m_identified = true;
    m_kind = driverKindOf(m_identity.type);
    if (m_builtType != m_identity.type) {
        removeInterface();
        buildInterface();
        m_builtType = m_identity.type;
    }
}

// The current status, such as the error text of a failed identify, becomes the description of the
// exception.
void LumicrateModule::checkIdentified() const
{
    if (!m_identified)
        throwDevFailed("LumicrateNotIdentified", QString::fromStdString(device_status),
                       "LumicrateModule::read");
}

// Asks the session which sweeps the module supports. Sweep attributes are added if either kind is
// supported, even when the module's kind is unknown; readings and commands come only with a known
// kind.
void LumicrateModule::buildInterface()
{
    QVector<AttributeSpec> const attributes =
        m_kind ? moduleAttributes(*m_kind) : QVector<AttributeSpec>();
    quint8 const address = quint8(m_settings.address);
    bool sweepsCounts = false;
    bool sweepsIv = false;
    m_driverThread.call([&] {
        sweepsCounts = m_session->sweepsCounts(address);
        sweepsIv = m_session->sweepsIv(address);
    });
    std::vector<Tango::Attr*> sweepAttributes;
    if (sweepsCounts || sweepsIv)
        sweepAttributes = {new SweepAttribute("SweepX", false), new SweepAttribute("SweepY", true),
                           new SweepProgressAttribute()};
    // Tango gives a new device every attribute other devices of the class have
    // added before it: those of other kinds go.
    std::set<std::string> own;
    for (AttributeSpec const& spec : attributes)
        own.insert(QString::fromStdString(spec.name).toLower().toStdString());
    for (Tango::Attr* attribute : sweepAttributes)
        own.insert(QString::fromStdString(attribute->get_name()).toLower().toStdString());
    std::vector<std::string> foreign;
    // Names are compared in lower case, as Tango's own lookup is; attributes every device has are
    // never removed.
    for (Tango::Attribute* attribute : dev_attr->get_attribute_list()) {
        std::string const name = attribute->get_name_lower();
        if (!own.count(name) && !everyDeviceHas(name))
            foreign.push_back(attribute->get_name());
    }
    for (std::string& name : foreign)
        remove_attribute(name, false, false);
    for (AttributeSpec const& spec : attributes) {
        m_attributes.push_back(spec.name);
        add_attribute(createAttribute(spec));
    }
    for (Tango::Attr* attribute : sweepAttributes) {
        m_attributes.push_back(attribute->get_name());
        add_attribute(attribute);
    }
    // Tango's polling thread reads the progress and tells of each new point: a
    // data-ready event needs the device's lock, which a Tango thread holds
    // while it waits for the driver thread.
    if (!sweepAttributes.empty() && !is_attribute_polled("SweepProgress"))
        poll_attribute("SweepProgress", sweepPollingMs);
    // Readings are polled, so that their changes reach panels and archives as
    // events; a period the operator has set in the database stays.
    for (AttributeSpec const& spec : attributes) {
        // Only readings with a positive change threshold are polled, and only if they are not
        // already polled.
        if (spec.changeThreshold > 0 && !is_attribute_polled(spec.name))
            poll_attribute(spec.name, readingPollingMs);
    }
    // Without a known kind there are no commands, sweep commands included.
    if (!m_kind)
        return;
    for (CommandSpec const& spec : moduleCommands(*m_kind)) {
        m_commands.push_back(spec.name);
        add_command(new ModuleCommand(spec.name, spec.property), true);
    }
    std::vector<SweepCommand*> sweepCommands;
    if (sweepsCounts)
        sweepCommands.push_back(new SweepCommand("StartCountsSweep", SweepCommand::StartCounts));
    if (sweepsIv)
        sweepCommands.push_back(new SweepCommand("StartIVSweep", SweepCommand::StartIv));
    // StopSweep exists only alongside at least one start command.
    if (sweepsCounts || sweepsIv)
        sweepCommands.push_back(new SweepCommand("StopSweep", SweepCommand::Stop));
    for (SweepCommand* command : sweepCommands) {
        m_commands.push_back(command->get_name());
        add_command(command, true);
    }
}

// Removes only what buildInterface() added, by the names it recorded; the lists are cleared so the
// next build starts empty.
void LumicrateModule::removeInterface()
{
    for (std::string name : m_attributes)
        remove_attribute(name, false, true);
    for (std::string const& name : m_commands)
        remove_command(name, true, true);
    m_attributes.clear();
    m_commands.clear();
}

// Lost-unit and no-answer errors put the device in FAULT; busy and bad-value errors only raise
// DevFailed and leave the state alone. A null session counts as no answer, so its status reads
// "The device has no unit to ask".
QString LumicrateModule::exchange(std::function<QString(UnitSession&)> const& work)
{
    QString result;
    try {
        result = m_driverThread.call([&] {
            if (!m_session)
                throw NoAnswerError("the device has no unit to ask");
            return work(*m_session);
        });
    } catch (UnitLostError const& error) {
        setFault(unitLostText());
        throwDevFailed("LumicrateUnitLost", QString::fromUtf8(error.what()), "LumicrateModule");
    } catch (NoAnswerError const& error) {
        QString const text = QString::fromUtf8(error.what());
        // Capitalises only the first letter of the error text for the status.
        setFault(text.left(1).toUpper() + text.mid(1));
        throwDevFailed("LumicrateNoAnswer", text, "LumicrateModule");
    } catch (UnitBusyError const& error) {
        throwDevFailed("LumicrateBusy", QString::fromUtf8(error.what()), "LumicrateModule");
    } catch (std::invalid_argument const& error) {
        throwDevFailed("LumicrateBadValue", QString::fromUtf8(error.what()), "LumicrateModule");
    }
    Tango::DevState const state = get_state();
    // Only UNKNOWN and FAULT recover here; RUNNING and ALARM stay, so that dev_state() and the
    // sweep logic keep control of them.
    if (state == Tango::UNKNOWN || state == Tango::FAULT) {
        set_state(Tango::ON);
        set_status("The module answers");
    }
    return result;
}

void LumicrateModule::setFault(QString const& status)
{
    set_state(Tango::FAULT);
    set_status(status.toStdString());
}

void LumicrateModule::read_attr_hardware(std::vector<long>&)
{
    // Tango calls this once before reading the attributes of one request, so the caches below last
    // for exactly one request.
    m_readings.clear();
    m_readFailures.clear();
}

// Fields of one record share a property, so a request asks the module once per property; a
// property that failed in this request fails again without a second exchange.
QString LumicrateModule::readText(QString const& property)
{
    auto const failure = m_readFailures.constFind(property);
    if (failure != m_readFailures.cend())
        throwDevFailed("LumicrateNoAnswer", QString::fromStdString(*failure), "LumicrateModule");
    auto const known = m_readings.constFind(property);
    if (known != m_readings.cend())
        return *known;
    quint8 const address = quint8(m_settings.address);
    try {
        QString const text =
            exchange([&](UnitSession& session) { return session.read(address, property); });
        m_readings.insert(property, text);
        return text;
    } catch (Tango::DevFailed const& failed) {
        // The first error's description is kept as the text that later reads of the same property
        // repeat.
        m_readFailures.insert(property, std::string(failed.errors[0].desc.in()));
        throw;
    }
}

QJsonValue LumicrateModule::readValue(AttributeSource const& source)
{
    QString const text = readText(source.property);
    if (source.field.isEmpty())
        return jsonOfText(source.typeName, text);
    // A field is taken from the JSON record parsed by the property's type; only attributes of a
    // known kind have fields, so m_kind is set here.
    return jsonOfText(m_kind->property(source.property)->type, text).toObject().value(source.field);
}

void LumicrateModule::refuseWhileSweeping() const
{
    // The lock is needed because the sweep's signal handlers write `running` from the driver
    // thread.
    std::lock_guard<std::mutex> lock(m_sweepMutex);
    if (m_sweepState.running)
        throwDevFailed("LumicrateBusy", QStringLiteral("A sweep is running; StopSweep ends it"),
                       "LumicrateModule");
}

void LumicrateModule::writeValue(AttributeSource const& source, QJsonValue const& value)
{
    refuseWhileSweeping();
    quint8 const address = quint8(m_settings.address);
    QString text = textOfJson(value);
    // Cleared so that a read later in the same request asks the module again instead of returning
    // the value from before the write.
    m_readings.clear();
    m_readFailures.clear();
    exchange([&](UnitSession& session) {
        // The read of the whole record, the field replacement and the write back all happen in one
        // driver-thread call.
        if (!source.field.isEmpty()) {
            // The other fields as the module has them now, never zeros.
            const DriverPropertyRow* row = m_kind->property(source.property);
            QJsonObject record =
                jsonOfText(row->type, session.read(address, source.property)).toObject();
            record.insert(source.field, value);
            text = textOfJson(record);
        }
        session.write(address, source.property, text);
        return QString();
    });
}

void LumicrateModule::runCommand(QString const& property)
{
    refuseWhileSweeping();
    quint8 const address = quint8(m_settings.address);
    exchange([&](UnitSession& session) {
        // A command is a write of empty text to its property.
        session.write(address, property, QString());
        return QString();
    });
}

Tango::DevState LumicrateModule::dev_state()
{
    // With no session, for example after bad settings, the stored state is returned and nothing is
    // asked.
    if (!m_session)
        return get_state();
    takeSweepEnd();
    // While a sweep runs the module is not asked.
    if (get_state() == Tango::RUNNING)
        return Tango::RUNNING;
    try {
        if (!m_identified) {
            identify();
        } else if (m_kind && !m_kind->alarmCount.isEmpty()) {
            // The cached values are dropped so the alarm count is read fresh on each state
            // request.
            m_readings.remove(m_kind->alarmCount);
            m_readFailures.remove(m_kind->alarmCount);
            qlonglong const count = readText(m_kind->alarmCount).toLongLong();
            // A status that says how the last sweep ended stays until the state changes.
            if (count > 0) {
                set_state(Tango::ALARM);
                set_status(QStringLiteral("The module's auto-reset has acted %1 times")
                               .arg(count)
                               .toStdString());
            } else if (get_state() != Tango::ON) {
                set_state(Tango::ON);
                set_status("The module answers");
            }
        } else if (m_kind) {
            // Without an alarm count the hardware version is read only to check that the module
            // answers.
            m_readings.remove(QStringLiteral("hardwareVersion"));
            m_readFailures.remove(QStringLiteral("hardwareVersion"));
            readText(QStringLiteral("hardwareVersion"));
        }
    } catch (Tango::DevFailed const&) {
        // exchange() has set the state.
    }
    return get_state();
}

namespace {

[[noreturn]] void badSweepArguments(char const* command, char const* shape)
{
    throwDevFailed("LumicrateBadValue", QStringLiteral("%1 takes %2").arg(command, shape), command);
}

// The kind as text and the numbers, all finite; the kind's index in `kinds`.
int sweepArguments(Tango::DevVarDoubleStringArray const& arguments, QStringList const& kinds,
                   CORBA::ULong numbers, char const* command, char const* shape)
{
    // Exactly one string is accepted, matched in lower case: "Bias" gives 0, while two strings
    // give -1 and so an error.
    int const kind = arguments.svalue.length() == 1
                         ? kinds.indexOf(QString::fromUtf8(arguments.svalue[0].in()).toLower())
                         : -1;
    // The count of numbers must match exactly, and a NaN or an infinity fails the check.
    bool valid = kind >= 0 && arguments.dvalue.length() == numbers;
    for (CORBA::ULong i = 0; valid && i < numbers; ++i)
        valid = std::isfinite(arguments.dvalue[i]);
    if (!valid)
        badSweepArguments(command, shape);
    return kind;
}

// A sweep made in the driver thread, and the call that starts it there.
template <typename SweepType, typename Setup>
std::pair<std::unique_ptr<Sweep>, std::function<bool()>> startable(std::unique_ptr<SweepType> sweep,
                                                                   Setup setup)
{
    // The raw pointer stays valid after the unique_ptr moves into m_sweep, so the start call may
    // only run while that sweep is alive.
    SweepType* started = sweep.get();
    return {std::move(sweep), [=] { return started->start(setup); }};
}

QString numberText(double value)
{
    // Shortest round-trip text, for example 0.1 becomes "0.1", so planSweep() parses what an
    // operator would type.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

void LumicrateModule::startCountsSweep(Tango::DevVarDoubleStringArray const& arguments)
{
    char const* const shape =
        "[\"bias\" or \"comparator\"] and [start, stop, step, trigger in V, settling in ms], "
        "as the measurer's fields";
    int const type =
        sweepArguments(arguments, {QStringLiteral("bias"), QStringLiteral("comparator")}, 5,
                       "StartCountsSweep", shape);
    CountsSweep::Settings settings;
    settings.type = type == 0 ? CountsSweep::Bias : CountsSweep::Comparator;
    settings.start = arguments.dvalue[0];
    settings.stop = arguments.dvalue[1];
    settings.step = arguments.dvalue[2];
    settings.trigger = arguments.dvalue[3];
    if (settings.step == 0 || arguments.dvalue[4] < 0 || arguments.dvalue[4] > 600000)
        badSweepArguments("StartCountsSweep", shape);
    settings.settlingMs = int(arguments.dvalue[4]);
    quint8 const address = quint8(m_settings.address);
    startSweep(
        [=](UnitSession& session) { return startable(session.countsSweep(address), settings); });
}

void LumicrateModule::startIvSweep(Tango::DevVarDoubleStringArray const& arguments)
{
    int const type = sweepArguments(
        arguments, {QStringLiteral("voltage"), QStringLiteral("current")}, 4, "StartIVSweep",
        "[\"voltage\" or \"current\"] and [start, stop, step, time step in ms], as lc-ctl's "
        "sweep-iv");
    SweepPlan plan;
    QString error;
    // planSweep() both validates the arguments and builds the plan; its error text becomes the
    // DevFailed description.
    if (!planSweep(type, numberText(arguments.dvalue[0]), numberText(arguments.dvalue[1]),
                   numberText(arguments.dvalue[2]), numberText(arguments.dvalue[3]), &plan, &error))
        throwDevFailed("LumicrateBadValue", error, "StartIVSweep");
    quint8 const address = quint8(m_settings.address);
    startSweep([=](UnitSession& session) { return startable(session.ivSweep(address), plan); });
}

// Refuses while a sweep runs and before the module is identified, and sets RUNNING only after
// exchange() has succeeded.
void LumicrateModule::startSweep(MakeSweep const& make)
{
    refuseWhileSweeping();
    checkIdentified();
    exchange([&](UnitSession& session) {
        auto made = make(session);
        Sweep* sweep = made.first.get();
        // With no context object the handlers run in the emitting thread, the driver thread, which
        // is why each one takes the mutex.
        QObject::connect(sweep, &Sweep::pointMeasured, [this](QPointF point) {
            std::lock_guard<std::mutex> lock(m_sweepMutex);
            m_sweepState.x.push_back(point.x());
            m_sweepState.y.push_back(point.y());
        });
        QObject::connect(sweep, &Sweep::progress, [this](int done, int total) {
            std::lock_guard<std::mutex> lock(m_sweepMutex);
            // A progress of 3 done of 8 gives 37.5; a total of 0 gives 0, and the result is
            // clamped to 0–100.
            m_sweepState.progress = total > 0 ? qBound(0.0, 100.0 * done / total, 100.0) : 0.0;
        });
        QObject::connect(sweep, &Sweep::finished,
                         [this](Measurement::End end, QString const& text) {
                             std::lock_guard<std::mutex> lock(m_sweepMutex);
                             m_sweepState.running = false;
                             m_sweepState.ended = true;
                             m_sweepState.end = end;
                             m_sweepState.text = text;
                             // A completed sweep shows 100 % even if its last progress signal said
                             // less.
                             if (end == Measurement::End::Completed)
                                 m_sweepState.progress = 100;
                         });
        {
            std::lock_guard<std::mutex> lock(m_sweepMutex);
            // The record is reset and marked running before start(), so anything the start call
            // emits lands in the fresh record.
            m_sweepState = SweepState();
            m_sweepState.running = true;
        }
        m_sweep = std::move(made.first);
        // A refused start becomes LumicrateBadValue; the unstarted sweep stays in m_sweep, while
        // its record shows it is not running.
        if (!made.second()) {
            std::lock_guard<std::mutex> lock(m_sweepMutex);
            m_sweepState.running = false;
            throw std::invalid_argument("the sweep did not start");
        }
        return QString();
    });
    set_state(Tango::RUNNING);
    set_status("A sweep is running");
}

void LumicrateModule::pushNewPoints()
{
    Tango::DevLong points = 0;
    {
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        points = Tango::DevLong(m_sweepState.y.size());
    }
    // A new sweep starts the count again.
    if (points < m_pushedPoints)
        m_pushedPoints = 0;
    while (m_pushedPoints < points) {
        try {
            // Each new point gets one event carrying its 1-based count: with 5 points and 3
            // already pushed, the events carry 4 and 5.
            push_data_ready_event("SweepY", ++m_pushedPoints);
        } catch (Tango::DevFailed const&) {
            // Nobody to tell: the points stay in SweepX and SweepY.
        }
    }
}

void LumicrateModule::stopSweep()
{
    // Returns at once when there is no running sweep. The loop waits up to stopWaitMs for
    // `finished`, and the wait is skipped when stop() has already ended the sweep.
    m_driverThread.call([&] {
        if (!m_sweep || !m_sweep->isRunning())
            return;
        // Until the module has stopped, as the window's Stop waits.
        QEventLoop loop;
        // The connections are made before stop(), so a finish delivered while the loop runs quits
        // it.
        QObject::connect(m_sweep.get(), &Sweep::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(stopWaitMs, &loop, &QEventLoop::quit);
        m_sweep->stop();
        if (m_sweep->isRunning())
            loop.exec();
    });
    // Updates the state from the sweep's record, even when nothing was stopped.
    takeSweepEnd();
}

void LumicrateModule::takeSweepEnd()
{
    std::lock_guard<std::mutex> lock(m_sweepMutex);
    // While running, the status shows the point count and the rounded progress, for example "12
    // points, 38 %".
    if (m_sweepState.running) {
        set_state(Tango::RUNNING);
        set_status(QStringLiteral("A sweep is running: %1 points, %2 %")
                       .arg(m_sweepState.y.size())
                       .arg(m_sweepState.progress, 0, 'f', 0)
                       .toStdString());
        return;
    }
    if (!m_sweepState.ended)
        return;
    // An end is taken only once; later calls leave the state to dev_state().
    m_sweepState.ended = false;
    // A lost unit ends in FAULT, like a lost unit in exchange().
    if (m_sweepState.end == Measurement::End::UnitLost) {
        setFault(unitLostText());
        return;
    }
    set_state(Tango::ON);
    set_status(
        QStringLiteral("The last sweep ended with %1 points%2")
            .arg(m_sweepState.y.size())
            .arg(m_sweepState.text.isEmpty() ? QString() : QStringLiteral(": ") + m_sweepState.text)
            .toStdString());
}

std::vector<double> LumicrateModule::sweepPoints(bool y) const
{
    std::lock_guard<std::mutex> lock(m_sweepMutex);
    // The vector is returned by value under the lock, so the caller gets a copy that the driver
    // thread cannot change while it is read.
    return y ? m_sweepState.y : m_sweepState.x;
}

double LumicrateModule::sweepProgress() const
{
    std::lock_guard<std::mutex> lock(m_sweepMutex);
    return m_sweepState.progress;
}

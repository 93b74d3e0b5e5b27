#include "lumicratemodule.h"

#include "deviceinfotext.h"
#include "driverpropertytable.h"
#include "driverthread.h"
#include "moduleinterface.h"
#include "unitsession.h"

#include <QJsonObject>

#include <set>

namespace {

template <typename Value> Value property(Tango::DbData& data, int index, Value fallback)
{
    Value value = fallback;
    if (!data[size_t(index)].is_empty())
        data[size_t(index)] >> value;
    return value;
}

} // namespace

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
    set_state(Tango::UNKNOWN);
    set_status("The module has not been asked yet");
    QString const error = readSettings();
    if (!error.isEmpty()) {
        set_state(Tango::FAULT);
        set_status(error.toStdString());
        return;
    }
    Settings const s = m_settings;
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
    m_driverThread.call([&] { m_session.reset(); });
    m_identified = false;
    m_readings.clear();
    m_readFailures.clear();
}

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
    if (s.address < 0 || s.address > 31)
        return QStringLiteral(
                   "The device property DeviceAddress is %1, not an address from 0 to 31")
            .arg(s.address);
    if (s.attempts < 1 || s.timeoutMs < 1)
        return QStringLiteral("The device properties Attempts and TimeoutMs must be at least 1");
    return QString();
}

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

void LumicrateModule::checkIdentified() const
{
    if (!m_identified)
        throwDevFailed("LumicrateNotIdentified", QString::fromStdString(device_status),
                       "LumicrateModule::read");
}

void LumicrateModule::buildInterface()
{
    QVector<AttributeSpec> const attributes =
        m_kind ? moduleAttributes(*m_kind) : QVector<AttributeSpec>();
    // Tango gives a new device every attribute other devices of the class have
    // added before it: those of other kinds go.
    std::set<std::string> own;
    for (AttributeSpec const& spec : attributes)
        own.insert(QString::fromStdString(spec.name).toLower().toStdString());
    std::vector<std::string> foreign;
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
    // Readings are polled, so that their changes reach panels and archives as
    // events; a period the operator has set in the database stays.
    for (AttributeSpec const& spec : attributes) {
        if (spec.changeThreshold > 0 && !is_attribute_polled(spec.name))
            poll_attribute(spec.name, readingPollingMs);
    }
    if (!m_kind)
        return;
    for (CommandSpec const& spec : moduleCommands(*m_kind)) {
        m_commands.push_back(spec.name);
        add_command(new ModuleCommand(spec.name, spec.property), true);
    }
}

void LumicrateModule::removeInterface()
{
    for (std::string name : m_attributes)
        remove_attribute(name, false, true);
    for (std::string const& name : m_commands)
        remove_command(name, true, true);
    m_attributes.clear();
    m_commands.clear();
}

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
        setFault(text.left(1).toUpper() + text.mid(1));
        throwDevFailed("LumicrateNoAnswer", text, "LumicrateModule");
    } catch (UnitBusyError const& error) {
        throwDevFailed("LumicrateBusy", QString::fromUtf8(error.what()), "LumicrateModule");
    } catch (std::invalid_argument const& error) {
        throwDevFailed("LumicrateBadValue", QString::fromUtf8(error.what()), "LumicrateModule");
    }
    Tango::DevState const state = get_state();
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
    m_readings.clear();
    m_readFailures.clear();
}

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
        m_readFailures.insert(property, std::string(failed.errors[0].desc.in()));
        throw;
    }
}

QJsonValue LumicrateModule::readValue(AttributeSource const& source)
{
    QString const text = readText(source.property);
    if (source.field.isEmpty())
        return jsonOfText(source.typeName, text);
    return jsonOfText(m_kind->property(source.property)->type, text).toObject().value(source.field);
}

void LumicrateModule::writeValue(AttributeSource const& source, QJsonValue const& value)
{
    quint8 const address = quint8(m_settings.address);
    QString text = textOfJson(value);
    m_readings.clear();
    m_readFailures.clear();
    exchange([&](UnitSession& session) {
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
    quint8 const address = quint8(m_settings.address);
    exchange([&](UnitSession& session) {
        session.write(address, property, QString());
        return QString();
    });
}

Tango::DevState LumicrateModule::dev_state()
{
    if (!m_session)
        return get_state();
    try {
        if (!m_identified) {
            identify();
        } else if (m_kind && !m_kind->alarmCount.isEmpty()) {
            m_readings.remove(m_kind->alarmCount);
            m_readFailures.remove(m_kind->alarmCount);
            qlonglong const count = readText(m_kind->alarmCount).toLongLong();
            set_state(count > 0 ? Tango::ALARM : Tango::ON);
            set_status(count > 0 ? QStringLiteral("The module's auto-reset has acted %1 times")
                                       .arg(count)
                                       .toStdString()
                                 : "The module answers");
        } else if (m_kind) {
            m_readings.remove(QStringLiteral("hardwareVersion"));
            m_readFailures.remove(QStringLiteral("hardwareVersion"));
            readText(QStringLiteral("hardwareVersion"));
        }
    } catch (Tango::DevFailed const&) {
        // exchange() has set the state.
    }
    return get_state();
}

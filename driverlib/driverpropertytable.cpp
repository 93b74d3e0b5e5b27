/*
 * Builds the fixed table of module kinds, in which each property is a row of text-based closures
 * around one typed driver accessor. The two row() overloads turn a value-property accessor or a
 * command accessor into a DriverPropertyRow. PropertyKind decides which closures a value row gets,
 * and DriverValueText<T> converts between the value and its text. makeKinds() joins the shared
 * rows from common() with each kind's own rows. driverKinds() builds that table once and keeps it,
 * and driverKindOf() and createDriver() turn a module's type string into a configured driver.
 */
#include "driverpropertytable.h"

namespace {

// Only declared: a property type without one of the three specialisations below makes row() fail
// to compile.
template <typename Property> struct PropertyKind;
// Maps each property wrapper to its value type and to whether it can be read and written. These
// flags become canGet and canSet, and they decide which closures row() builds.
template <typename T> struct PropertyKind<DriverProperty<T>>
{
    using Value = T;
    static constexpr bool get = true;
    static constexpr bool set = true;
};
template <typename T> struct PropertyKind<DriverPropertyReadOnly<T>>
{
    using Value = T;
    static constexpr bool get = true;
    static constexpr bool set = false;
};
template <typename T> struct PropertyKind<DriverPropertyWriteOnly<T>>
{
    using Value = T;
    static constexpr bool get = false;
    static constexpr bool set = true;
};

// Owner may be a base of Driver, as CommonDriver is for the shared rows. The default unit "" and
// threshold 0 suit settings.
template <typename Driver, typename Owner, typename Property>
DriverPropertyRow row(const char* name, Property* (Owner::*accessor)() const, const char* unit = "",
                      double changeThreshold = 0)
{
    static_assert(std::is_base_of<Owner, Driver>::value, "the accessor belongs to the driver");
    using Kind = PropertyKind<Property>;
    using T = typename Kind::Value;
    using Text = DriverValueText<T>;
    DriverPropertyRow result;
    result.name = QString::fromLatin1(name);
    result.type = Text::typeName();
    result.unit = QString::fromUtf8(unit);
    result.changeThreshold = changeThreshold;
    // Only record types list their fields; for every other type, fields stays empty.
    if constexpr (IsRecord<T>::value)
        result.fields = Text::fieldTypes();
    result.canGet = Kind::get;
    result.canSet = Kind::set;
    if constexpr (Kind::get) {
        // The closure keeps only the member pointer. qobject_cast checks that the driver passed in
        // is this kind's class, and a driver of another class gives false with text untouched.
        result.read = [accessor](CommonDriver& driver, int attempts, QString* text) {
            auto* typed = qobject_cast<Driver*>(&driver);
            if (!typed)
                return false;
            bool ok = false;
            T value;
            // A cut answer would read as zeros in its missing bytes: no value at all.
            if constexpr (std::is_same<T, QString>::value)
                value = (typed->*accessor)()->getValueSync(&ok, attempts);
            else
                value = (typed->*accessor)()->getValueSyncExact(&ok, attempts);
            // text is written only on success, so on failure the caller's previous text survives.
            if (ok)
                *text = Text::text(value);
            return ok;
        };
    }
    if constexpr (Kind::set) {
        // Parses into a throwaway value, so a value can be validated with no driver or module.
        // write() runs the same parser, so text that check() accepts parses the same way there.
        result.check = [](QString const& text, QString* error) {
            T value{};
            return driverValueFromText(text, &value, error);
        };
        // Only the text is stored, so write() parses it again. The result is whatever setValueSync
        // leaves in ok, and a parse failure or a wrong driver class gives false without sending
        // anything.
        result.write = [accessor](CommonDriver& driver, QString const& text, int attempts) {
            auto* typed = qobject_cast<Driver*>(&driver);
            T value{};
            QString error;
            if (!typed || !driverValueFromText(text, &value, &error))
                return false;
            bool ok = false;
            (typed->*accessor)()->setValueSync(value, &ok, attempts);
            return ok;
        };
    }
    return result;
}

// A command row keeps canGet false and leaves read empty. Calling that empty std::function would
// throw std::bad_function_call, so callers must check canGet before calling read.
template <typename Driver, typename Owner>
DriverPropertyRow row(const char* name, DriverCommand* (Owner::*accessor)() const)
{
    static_assert(std::is_base_of<Owner, Driver>::value, "the accessor belongs to the driver");
    DriverPropertyRow result;
    result.name = QString::fromLatin1(name);
    result.type = QStringLiteral("command");
    result.canSet = true;
    // Accepts only empty text: "" passes, while "1" fails with the message below.
    result.check = [](QString const& text, QString* error) {
        if (text.isEmpty())
            return true;
        *error = QStringLiteral("a command takes no value, not \"%1\"").arg(text);
        return false;
    };
    // The text is ignored. When the driver is not of this class, nothing runs and ok stays false.
    result.write = [accessor](CommonDriver& driver, QString const&, int attempts) {
        auto* typed = qobject_cast<Driver*>(&driver);
        bool ok = false;
        if (typed)
            (typed->*accessor)()->executeSync(&ok, attempts);
        return ok;
    };
    return result;
}

// Every kind answers these.
template <typename Driver> QVector<DriverPropertyRow> common()
{
    // These rows come first in every kind's list. property() returns the first row with a matching
    // name, so a later kind-specific row with the same name would never be found.
    return {
        row<Driver>("deviceType", &CommonDriver::deviceType),
        row<Driver>("modificationVersion", &CommonDriver::modificationVersion),
        row<Driver>("hardwareVersion", &CommonDriver::hardwareVersion),
        row<Driver>("firmwareVersion", &CommonDriver::firmwareVersion),
        row<Driver>("deviceDescription", &CommonDriver::deviceDescription),
        row<Driver>("UDID", &CommonDriver::UDID),
        row<Driver>("init", &CommonDriver::init),
        row<Driver>("shutDown", &CommonDriver::shutDown),
        row<Driver>("silence", &CommonDriver::silence),
        row<Driver>("reboot", &CommonDriver::reboot),
        row<Driver>("writeEeprom", &CommonDriver::writeEeprom),
    };
}

// The two SSPD modifications share their names; M1's extra ones follow.
template <typename Driver> QVector<DriverPropertyRow> sspd()
{
    // The thresholds are in the row's unit: a current change below 1e-9 A or a count change below
    // 1 is not news. Readings given no threshold keep 0.
    return common<Driver>() +
           QVector<DriverPropertyRow>{
               row<Driver>("data", &Driver::data),
               row<Driver>("current", &Driver::current, "A", 1e-9),
               row<Driver>("voltage", &Driver::voltage, "V", 1e-5),
               row<Driver>("counts", &Driver::counts, "", 1),
               row<Driver>("status", &Driver::status),
               row<Driver>("shortEnable", &Driver::shortEnable),
               row<Driver>("amplifierEnable", &Driver::amplifierEnable),
               row<Driver>("comparatorLatchEnable", &Driver::cmpLatchEnable),
               row<Driver>("counterEnable", &Driver::counterEnable),
               row<Driver>("autoResetEnable", &Driver::autoResetEnable),
               row<Driver>("params", &Driver::params),
               row<Driver>("comparatorLevel", &Driver::cmpReferenceLevel, "V"),
               row<Driver>("timeConst", &Driver::timeConst),
               row<Driver>("autoResetThreshold", &Driver::autoResetThreshold, "V"),
               row<Driver>("autoResetTimeOut", &Driver::autoResetTimeOut),
               row<Driver>("autoResetAlarmsCounts", &Driver::autoResetAlarmsCounts),
               row<Driver>("eepromConst", &Driver::eepromConst),
               row<Driver>("currentAdcCoeff", &Driver::currentAdcCoeff),
               row<Driver>("voltageAdcCoeff", &Driver::voltageAdcCoeff),
               row<Driver>("currentDacCoeff", &Driver::currentDacCoeff),
               row<Driver>("comparatorCoeff", &Driver::cmpReferenceCoeff),
               row<Driver>("pidEnable", &Driver::PIDEnableStatus),
           };
}

// The parent comes from DriverKind::create. createDriver() passes nullptr, so the caller owns the
// new driver.
template <typename Driver> CommonDriver* create(QObject* parent)
{
    return new Driver(parent);
}

// driverKindOf() keeps the last kind whose code the type string contains. No code here is a
// substring of another, so a string such as "xLC4SDM1y" matches only the M1 entry. The last field
// names an alarm counter that must also be one of the kind's rows; only the SSPD kinds have one.
QVector<DriverKind> makeKinds()
{
    using M0 = SspdDriverM0;
    using M1 = SspdDriverM1;
    using BS = SisBiasSourceDriverM0;
    using CL = SisControlLineDriverM0;
    using HT = HeaterDriverM0;
    using T0 = TempDriverM0;
    using T1 = TempDriverM1;
    // In the order the model codes are searched for.
    return {
        {QStringLiteral("LC4SDM0"), QStringLiteral("SSPD driver M0"), create<M0>,
         sspd<M0>() +
             QVector<DriverPropertyRow>{
                 row<M0>("rfKeyEnable", &M0::rfKeyEnable),
             },
         QStringLiteral("autoResetAlarmsCounts")},
        {QStringLiteral("LC4SDM1"), QStringLiteral("SSPD driver M1"), create<M1>,
         sspd<M1>() +
             QVector<DriverPropertyRow>{
                 row<M1>("currentMonitor", &M1::currentMonitor, "A", 1e-9),
                 row<M1>("highFrequencyModeEnable", &M1::highFrequencyModeEnable),
                 row<M1>("currentMonitorAdcCoeff", &M1::currentMonitorAdcCoeff),
                 row<M1>("pulseWidthCoeff", &M1::pulseWidthCoeff),
             },
         QStringLiteral("autoResetAlarmsCounts")},
        {QStringLiteral("LC4TDM0"), QStringLiteral("temperature driver M0"), create<T0>,
         common<T0>() +
             QVector<DriverPropertyRow>{
                 row<T0>("data", &T0::data),
                 row<T0>("temperature", &T0::temperature, "K", 1e-3),
                 row<T0>("pressure", &T0::pressure, "", 0.1),
                 row<T0>("current", &T0::tempSensorCurrent, "A", 1e-9),
                 row<T0>("voltage", &T0::tempSensorVoltage, "V", 1e-5),
                 row<T0>("pressureVoltageP", &T0::pressSensorVoltageP, "V"),
                 row<T0>("pressureVoltageN", &T0::pressSensorVoltageN, "V"),
                 row<T0>("commutator", &T0::commutator),
                 row<T0>("eepromConst", &T0::eepromConst),
                 row<T0>("currentAdcCoeff", &T0::tempSensorCurrentAdcCoeff),
                 row<T0>("currentDacCoeff", &T0::tempSensorCurrentDacCoeff),
                 row<T0>("voltageCoeff", &T0::tempSensorVoltageCoeff),
                 row<T0>("pressureVoltagePCoeff", &T0::pressSensorVoltagePCoeff),
                 row<T0>("pressureVoltageNCoeff", &T0::pressSensorVoltageNCoeff),
                 row<T0>("pressureCoeff", &T0::pressSensorCoeff),
             },
         QString()},
        {QStringLiteral("LC4TDM1"), QStringLiteral("temperature driver M1"), create<T1>,
         common<T1>() +
             QVector<DriverPropertyRow>{
                 row<T1>("relaysStatus", &T1::relaysStatus),
                 row<T1>("switcherMode", &T1::switcherMode),
             },
         QString()},
        {QStringLiteral("LC4HTM"), QStringLiteral("heater M0"), create<HT>,
         common<HT>() +
             QVector<DriverPropertyRow>{
                 row<HT>("data", &HT::data),
                 row<HT>("current", &HT::current, "A", 1e-6),
                 row<HT>("relayStatus", &HT::relayStatus),
                 row<HT>("mode", &HT::mode),
                 row<HT>("eepromConst", &HT::eepromConst),
                 row<HT>("currentAdcCoeff", &HT::currentAdcCoeff),
                 row<HT>("currentDacCoeff", &HT::currentDacCoeff),
                 row<HT>("maximumCurrent", &HT::maximumCurrent, "A"),
                 row<HT>("frontEdgeTime", &HT::frontEdgeTime),
                 row<HT>("holdTime", &HT::holdTime),
                 row<HT>("rearEdgeTime", &HT::rearEdgeTime),
                 row<HT>("startHeating", &HT::startHeating),
                 row<HT>("emergencyStop", &HT::emergencyStop),
             },
         QString()},
        {QStringLiteral("LC4CLM"), QStringLiteral("SIS control line M0"), create<CL>,
         common<CL>() +
             QVector<DriverPropertyRow>{
                 row<CL>("data", &CL::data),
                 row<CL>("current", &CL::current, "A", 1e-7),
                 row<CL>("shortEnable", &CL::shortEnable),
                 row<CL>("eepromConst", &CL::eepromConst),
                 row<CL>("currentAdcCoeff", &CL::currentAdcCoeff),
                 row<CL>("currentDacCoeff", &CL::currentDacCoeff),
                 row<CL>("currentLimits", &CL::currentLimits),
                 row<CL>("currentStep", &CL::currentStep, "A"),
                 row<CL>("pidEnable", &CL::pidEnable),
             },
         QString()},
        {QStringLiteral("LC4BSM"), QStringLiteral("SIS bias source M0"), create<BS>,
         common<BS>() +
             QVector<DriverPropertyRow>{
                 row<BS>("data", &BS::data),
                 row<BS>("current", &BS::current, "A", 1e-9),
                 row<BS>("voltage", &BS::voltage, "V", 1e-6),
                 row<BS>("shortEnable", &BS::shortEnable),
                 row<BS>("mode", &BS::mode),
                 row<BS>("eepromConst", &BS::eepromConst),
                 row<BS>("currentAdcCoeff", &BS::currentAdcCoeff),
                 row<BS>("currentDacCoeff", &BS::currentDacCoeff),
                 row<BS>("currentLimits", &BS::currentLimits),
                 row<BS>("currentStep", &BS::currentStep, "A"),
                 row<BS>("voltageAdcCoeff", &BS::voltageAdcCoeff),
                 row<BS>("voltageDacCoeff", &BS::voltageDacCoeff),
                 row<BS>("voltageLimits", &BS::voltageLimits),
                 row<BS>("voltageStep", &BS::voltageStep, "V"),
                 row<BS>("currentMonitorResistance", &BS::currentMonitorResistance, "Ohm"),
                 row<BS>("pidEnable", &BS::pidEnable),
                 row<BS>("sweepParams", &BS::sweepParams),
                 row<BS>("sweepStart", &BS::sweepStart),
                 row<BS>("sweepStop", &BS::sweepStop),
             },
         QString()},
    };
}

} // namespace

// Every row built in this file has canGet or canSet set, so the final branch means set-only.
QString DriverPropertyRow::direction() const
{
    if (canGet && canSet)
        return QStringLiteral("get-set");
    return canGet ? QStringLiteral("get") : QStringLiteral("set");
}

// Linear search by exact, case-sensitive name; nullptr when absent. The pointer refers into
// properties and stays valid as long as this kind exists.
const DriverPropertyRow* DriverKind::property(QString const& name) const
{
    for (DriverPropertyRow const& row : properties) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

const QVector<DriverKind>& driverKinds()
{
    // Built on the first call. C++ guarantees that a function-local static is initialised once,
    // even when threads race. Pointers into it then stay valid until the program exits.
    static const QVector<DriverKind> kinds = makeKinds();
    return kinds;
}

const DriverKind* driverKindOf(QString const& deviceType)
{
    const DriverKind* found = nullptr;
    // The loop never stops early, so the last match wins. An empty type string contains no code
    // and gives nullptr.
    for (DriverKind const& kind : driverKinds()) {
        if (deviceType.contains(kind.modelCode, Qt::CaseSensitive))
            found = &kind;
    }
    return found;
}

CommonDriver* createDriver(const DriverKind* kind, lcIOInterface* link, quint8 address,
                           int timeoutMs)
{
    // Without a kind, this makes a plain CommonDriver. Every table row casts to its kind's own
    // class, so every row's read and write returns false on such a driver. The driver has no
    // parent, so the caller must delete it.
    CommonDriver* driver = kind ? kind->create(nullptr) : new CommonDriver();
    driver->setIOInterface(link);
    driver->setDevAddress(address);
    driver->setTimeOut(timeoutMs);
    return driver;
}

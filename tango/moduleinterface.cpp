/*
 * Turns a driver kind's property table into the Tango attributes and commands of its devices.
 * attributesOf maps scalar and pair rows directly and splits each readable record into one
 * attribute per convertible field. moduleAttributes then replaces each attribute's directions and
 * event threshold with those merged over every kind in sharedAccess, because Tango keeps one
 * description per attribute name for the whole class. createAttribute builds the Tango attribute
 * with its unit, format, range, description and event thresholds.
 */
#include "moduleinterface.h"

#include "driverpropertytable.h"

#include <QMap>

namespace {

// Names Tango keeps for itself; a table name that meets one gets "module" before it.
bool reservedName(QString const& name)
{
    for (char const* reserved : {"state", "status", "init"}) {
        if (name.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The identity attributes every device has already carry these.
bool identityName(QString const& name)
{
    for (char const* identity : {"hardwareVersion", "firmwareVersion", "UDID"}) {
        if (name == QLatin1String(identity))
            return true;
    }
    return false;
}

// Upper-cases only the first letter, so "reset" becomes "Reset". An empty name stays empty.
QString capitalised(QString name)
{
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return name;
}

// A reserved name gets a lower-case "module" prefix, so "status" becomes "moduleStatus". Other
// names, such as "temperature", stay as they are.
std::string attributeName(QString const& property)
{
    return (reservedName(property) ? QStringLiteral("module") + capitalised(property) : property)
        .toStdString();
}

struct Access
{
    bool get = false;
    bool set = false;
    double changeThreshold = 0;
};

// A kind's attributes, each with the directions its kind allows.
QVector<QPair<AttributeSpec, Access>> attributesOf(DriverKind const& kind)
{
    QVector<QPair<AttributeSpec, Access>> result;
    for (DriverPropertyRow const& row : kind.properties) {
        TangoValueType type;
        // Identity names are skipped before any type check, so such a row yields neither an
        // attribute nor record fields.
        if (identityName(row.name))
            continue;
        // A row with a convertible type becomes one attribute for the whole property, with an
        // empty field.
        if (tangoValueType(row.type, &type)) {
            result.append(
                {{attributeName(row.name), {row.name, QString(), row.type, type}, row.unit},
                 {row.canGet, row.canSet, row.changeThreshold}});
            continue;
        }
        // A record's fields, each written with the others as the module has them.
        if (!row.canGet)
            continue;
        for (auto const& field : row.fields) {
            if (!tangoValueType(field.second, &type))
                continue;
            // The field takes the unit of a property of the same kind that has the field's name,
            // if there is one.
            const DriverPropertyRow* same = kind.property(field.first);
            // For example, a record "limits" with a field "max" becomes "limits_max". Fields are
            // readable, writable only when the record can be set, and get no change threshold.
            result.append({{(row.name + QLatin1Char('_') + field.first).toStdString(),
                            {row.name, field.first, field.second, type},
                            same ? same->unit : QString()},
                           {true, row.canSet, 0}});
        }
    }
    return result;
}

QMap<std::string, Access> const& sharedAccess()
{
    // Built once, on the first call, from every kind. Initialising a function-local static is
    // thread-safe in C++11.
    static QMap<std::string, Access> const shared = [] {
        QMap<std::string, Access> all;
        for (DriverKind const& kind : driverKinds()) {
            for (auto const& attribute : attributesOf(kind)) {
                Access& access = all[attribute.first.name];
                access.get |= attribute.second.get;
                access.set |= attribute.second.set;
                double const threshold = attribute.second.changeThreshold;
                // Keeps the smallest positive threshold, and a threshold of 0 never replaces one.
                // For example, 0.5 and 0.1 give 0.1, and 0 and 0.2 give 0.2.
                if (threshold > 0 &&
                    (access.changeThreshold == 0 || threshold < access.changeThreshold))
                    access.changeThreshold = threshold;
            }
        }
        return all;
    }();
    return shared;
}

} // namespace

QVector<AttributeSpec> moduleAttributes(DriverKind const& kind)
{
    QVector<AttributeSpec> result;
    for (auto const& attribute : attributesOf(kind)) {
        AttributeSpec spec = attribute.first;
        // value() returns a default Access, which has neither direction, for a name missing from
        // the shared map.
        Access const access = sharedAccess().value(spec.name);
        // Get only gives READ. Set only, or neither direction, gives WRITE.
        spec.access = access.get && access.set ? Tango::READ_WRITE
                      : access.get             ? Tango::READ
                                               : Tango::WRITE;
        spec.changeThreshold = access.changeThreshold;
        result.append(spec);
    }
    return result;
}

QVector<CommandSpec> moduleCommands(DriverKind const& kind)
{
    QVector<CommandSpec> result;
    for (DriverPropertyRow const& row : kind.properties) {
        // Command names are capitalised, and a reserved name gets a capital "Module" prefix, so
        // "init" becomes "ModuleInit".
        if (row.type == QLatin1String("command"))
            result.append({((reservedName(row.name) ? QStringLiteral("Module") : QString()) +
                            capitalised(row.name))
                               .toStdString(),
                           row.name});
    }
    return result;
}

// Compares against a fixed lower-case list, so the caller must lower-case the name first.
bool everyDeviceHas(std::string const& lowerName)
{
    for (char const* name : {"state", "status", "typestring", "kind", "udid", "hardwareversion",
                             "firmwareversion", "description"}) {
        if (lowerName == name)
            return true;
    }
    return false;
}

Tango::Attr* createAttribute(AttributeSpec const& spec)
{
    // A pair type becomes a spectrum with at most two values.
    Tango::Attr* attribute =
        spec.source.type.pair ? static_cast<Tango::Attr*>(
                                    new ModulePairAttribute(spec.name, spec.source, spec.access, 2))
                              : new ModuleAttribute(spec.name, spec.source, spec.access);
    Tango::UserDefaultAttrProp properties;
    if (!spec.unit.isEmpty())
        properties.set_unit(spec.unit.toUtf8().constData());
    if (spec.source.type.type == Tango::DEV_FLOAT)
        properties.set_format("%.6g");
    // The maximum is set whenever a minimum is, so the two are expected to be given together.
    if (!spec.source.type.minimum.isEmpty()) {
        properties.set_min_value(spec.source.type.minimum.toUtf8().constData());
        properties.set_max_value(spec.source.type.maximum.toUtf8().constData());
    }
    // For example "The module's temperature", or "The module's limits.max" for a record field.
    properties.set_description(
        QStringLiteral("The module's %1%2")
            .arg(spec.source.property,
                 spec.source.field.isEmpty() ? QString() : QLatin1Char('.') + spec.source.field)
            .toUtf8()
            .constData());
    if (spec.changeThreshold > 0) {
        // Readings are polled and their changes pushed: Tango's polling reads the
        // module, so no event carries a value that was not read.
        std::string const threshold = QString::number(spec.changeThreshold).toStdString();
        properties.set_event_abs_change(threshold.c_str());
        properties.set_archive_event_abs_change(threshold.c_str());
    }
    attribute->set_default_properties(properties);
    return attribute;
}

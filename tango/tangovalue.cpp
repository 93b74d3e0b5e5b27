/*
 * Maps the property table's value type names to Tango attribute types and converts values between
 * the driver's JSON form and Tango attribute buffers. tangoValueType looks a name up in
 * typeEntries and unwraps "pair<...>" into a two-element spectrum. setAttributeValue and
 * writtenValue then branch on the resulting Tango type, with booleans and strings handled directly
 * and every numeric type routed through withNumberType, so one template per direction serves all
 * eight number types. Non-finite floats and negative zero reach this code as JSON text, so
 * numberOf reads them back, and numbersWritten refuses non-finite values written by clients.
 * Failures reach Tango clients as DevFailed through throwDevFailed.
 */
#include "tangovalue.h"

#include "drivervaluetext.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <vector>

namespace {

using drivervaluetext_detail::negativeZero;

// One module type name and the Tango type that carries it; minimum and maximum are texts, left
// empty where the Tango type's own range applies.
struct TypeEntry
{
    const char* name;
    long type;
    const char* minimum;
    const char* maximum;
};

// int8 has no Tango type of its own: it travels as a short held to its range.
const TypeEntry typeEntries[] = {
    {"float", Tango::DEV_FLOAT, "", ""},       {"bool", Tango::DEV_BOOLEAN, "", ""},
    {"text", Tango::DEV_STRING, "", ""},       {"udid", Tango::DEV_STRING, "", ""},
    {"byte", Tango::DEV_UCHAR, "", ""},        {"uint8", Tango::DEV_UCHAR, "", ""},
    {"int8", Tango::DEV_SHORT, "-128", "127"}, {"int16", Tango::DEV_SHORT, "", ""},
    {"uint16", Tango::DEV_USHORT, "", ""},     {"int32", Tango::DEV_LONG, "", ""},
    {"uint32", Tango::DEV_ULONG, "", ""},      {"int64", Tango::DEV_LONG64, "", ""},
    {"uint64", Tango::DEV_ULONG64, "", ""},
};

// A JSON number of a module value; non-finite floats and a negative zero come as text.
double numberOf(QJsonValue const& value)
{
    if (!value.isString())
        return value.toDouble();
    QString const text = value.toString();
    // The negative zero marker is matched before parsing, so its sign is set explicitly rather
    // than left to the text parse.
    if (text == negativeZero)
        return -0.0;
    // The C locale makes the decimal point parse the same whatever the system locale is.
    return QLocale::c().toDouble(text);
}

// A pair already arrives as its two-element array, while a scalar is wrapped into a one-element
// array, so the setters treat both alike.
QJsonArray elementsOf(QJsonValue const& value, bool pair)
{
    return pair ? value.toArray() : QJsonArray{value};
}

// The array is released to Tango (the last set_value argument is true), so Tango frees it after
// the read. Its length is the element count and dim_y is 0. Example: the pair [0.5, 2] with
// DevFloat gives {0.5f, 2.0f} and length 2.
template <typename T> void setNumbers(Tango::Attribute& attribute, QJsonArray const& values)
{
    auto* data = new T[size_t(values.size())];
    for (int i = 0; i < values.size(); ++i)
        data[i] = T(numberOf(values.at(i)));
    attribute.set_value(data, values.size(), 0, true);
}

// A scalar write is read into one value. A pair reads the attribute's own buffer pointer and
// length, and the vector copies that buffer before anything else touches the attribute.
template <typename T> std::vector<T> written(Tango::WAttribute& attribute, bool pair)
{
    if (!pair) {
        T value{};
        attribute.get_write_value(value);
        return {value};
    }
    const T* values = nullptr;
    attribute.get_write_value(values);
    return std::vector<T>(values, values + attribute.get_write_value_length());
}

// Floats go through DriverValueText<float>::json rather than as a plain double, so the result has
// the same JSON form the driver's text uses; integer types go out as doubles.
template <typename T> QJsonArray numbersWritten(Tango::WAttribute& attribute, bool pair)
{
    QJsonArray result;
    for (T value : written<T>(attribute, pair)) {
        if constexpr (std::is_floating_point<T>::value) {
            // A NaN or infinity written by a client is refused with DevFailed before anything
            // reaches the module.
            if (!std::isfinite(value))
                throwDevFailed(
                    "LumicrateBadValue",
                    QStringLiteral("%1 is not a finite number").arg(QString::number(double(value))),
                    "LumicrateModule::write");
            result.append(DriverValueText<float>::json(float(value)));
        } else {
            result.append(QJsonValue(double(value)));
        }
    }
    return result;
}

// An empty tag that carries a type into a generic lambda, where the caller recovers it as
// decltype(number)::Type.
template <typename T> struct NumberType
{
    using Type = T;
};

// Calls `use` with the NumberType of a numeric Tango type.
template <typename Use> void withNumberType(long type, char const* origin, Use use)
{
    // Callers must handle DEV_BOOLEAN and DEV_STRING before calling, because any non-numeric type
    // ends in the default branch and throws.
    switch (type) {
    case Tango::DEV_FLOAT:
        return use(NumberType<Tango::DevFloat>());
    case Tango::DEV_UCHAR:
        return use(NumberType<Tango::DevUChar>());
    case Tango::DEV_SHORT:
        return use(NumberType<Tango::DevShort>());
    case Tango::DEV_USHORT:
        return use(NumberType<Tango::DevUShort>());
    case Tango::DEV_LONG:
        return use(NumberType<Tango::DevLong>());
    case Tango::DEV_ULONG:
        return use(NumberType<Tango::DevULong>());
    case Tango::DEV_LONG64:
        return use(NumberType<Tango::DevLong64>());
    case Tango::DEV_ULONG64:
        return use(NumberType<Tango::DevULong64>());
    default:
        throwDevFailed("LumicrateType", QStringLiteral("no such Tango number type"), origin);
    }
}

} // namespace

// Example: "pair<float>" has size 11, so mid(5, 5) gives "float", and the result is DEV_FLOAT,
// pair true, with an empty range. "int8" gives DEV_SHORT with "-128" and "127". Names not in the
// table, such as records and commands, return false and leave *result untouched.
bool tangoValueType(QString const& typeName, TangoValueType* result)
{
    bool const pair = typeName.startsWith(QLatin1String("pair<"));
    QString const element = pair ? typeName.mid(5, typeName.size() - 6) : typeName;
    for (TypeEntry const& entry : typeEntries) {
        if (element == QLatin1String(entry.name)) {
            *result = {entry.type, pair, QString::fromLatin1(entry.minimum),
                       QString::fromLatin1(entry.maximum)};
            return true;
        }
    }
    return false;
}

// text and udid come back as strings unchanged, scalar table types go through scalarFromText, and
// everything else is parsed as JSON. The parse error text is not looked at.
QJsonValue jsonOfText(QString const& typeName, QString const& text)
{
    if (typeName == QLatin1String("text") || typeName == QLatin1String("udid"))
        return text;
    TangoValueType scalar;
    // Pairs are known to the table but fail the !pair test, so they fall through to the JSON
    // parse.
    if (tangoValueType(typeName, &scalar) && !scalar.pair)
        return drivervaluetext_detail::scalarFromText(text);
    QJsonValue json;
    QString error;
    // Records and pairs; the driver wrote them, so they parse.
    drivervaluetext_detail::parseJson(text, !typeName.startsWith(QLatin1String("pair<")), &json,
                                      &error);
    return json;
}

QString textOfJson(QJsonValue const& value)
{
    // A string is returned as it is unless it is the negative zero marker. The marker and all
    // non-string JSON go through jsonText, so they print in the driver's text form.
    if (value.isString() && value.toString() != negativeZero)
        return value.toString();
    return drivervaluetext_detail::jsonText(value);
}

void setAttributeValue(Tango::Attribute& attribute, TangoValueType const& type,
                       QJsonValue const& value)
{
    QJsonArray const values = elementsOf(value, type.pair);
    // Booleans and strings are handled here because withNumberType's default branch would refuse
    // them.
    if (type.type == Tango::DEV_BOOLEAN) {
        auto* data = new Tango::DevBoolean[size_t(values.size())];
        for (int i = 0; i < values.size(); ++i)
            data[i] = values.at(i).toBool();
        return attribute.set_value(data, values.size(), 0, true);
    }
    if (type.type == Tango::DEV_STRING) {
        // Tango frees a released string array element by element.
        auto* data = new Tango::DevString[1];
        // A string attribute is given only the first element, with length 1.
        data[0] = Tango::string_dup(values.at(0).toString().toUtf8().constData());
        return attribute.set_value(data, 1, 0, true);
    }
    withNumberType(type.type, "LumicrateModule::read", [&](auto number) {
        setNumbers<typename decltype(number)::Type>(attribute, values);
    });
}

QJsonValue writtenValue(Tango::WAttribute& attribute, TangoValueType const& type)
{
    QJsonArray values;
    // DevBoolean is read apart because withNumberType has no case for it. A string attribute
    // reaches withNumberType's default branch and throws.
    if (type.type == Tango::DEV_BOOLEAN) {
        for (bool value : written<Tango::DevBoolean>(attribute, type.pair))
            values.append(value);
    } else {
        withNumberType(type.type, "LumicrateModule::write", [&](auto number) {
            values = numbersWritten<typename decltype(number)::Type>(attribute, type.pair);
        });
    }
    // A scalar returns its single element, not a one-element array.
    if (!type.pair)
        return values.at(0);
    // Example: a client writes three floats to a pair attribute, so values.size() is 3 and the
    // write fails with "a pair takes two values, not 3".
    if (values.size() != 2)
        throwDevFailed("LumicrateBadValue",
                       QStringLiteral("a pair takes two values, not %1").arg(values.size()),
                       "LumicrateModule::write");
    return values;
}

void throwDevFailed(char const* reason, QString const& text, char const* origin)
{
    // throw_exception does not return, which keeps the [[noreturn]] promise of the declaration.
    Tango::Except::throw_exception(reason, text.toStdString(), origin);
}

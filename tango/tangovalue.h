#ifndef TANGOVALUE_H
#define TANGOVALUE_H

#include <tango.h>

#include <QJsonValue>
#include <QString>

// How a value type of the property table travels as a Tango attribute: its
// element type, whether it is a pair (a two-element spectrum), and the range
// of a module type narrower than the Tango type that carries it.
struct TangoValueType
{
    long type = Tango::DEV_VOID;
    bool pair = false;
    QString minimum;
    QString maximum;
};

// False for the types Tango gets no attribute of (records, commands).
bool tangoValueType(QString const& typeName, TangoValueType* result);

// A property's text as the driver gives it, as a JSON value (records as
// objects, pairs as arrays, texts as strings).
QJsonValue jsonOfText(QString const& typeName, QString const& text);
// The text the property table reads for a value.
QString textOfJson(QJsonValue const& value);

// Hands a value to Tango as the attribute's read value.
void setAttributeValue(Tango::Attribute& attribute, TangoValueType const& type,
                       QJsonValue const& value);
// The value a client wrote, as JSON; DevFailed for a value no module takes
// (not finite, a pair of another length).
QJsonValue writtenValue(Tango::WAttribute& attribute, TangoValueType const& type);

// Raises the DevFailed Tango clients see, with the reason and the text.
[[noreturn]] void throwDevFailed(char const* reason, QString const& text, char const* origin);

#endif // TANGOVALUE_H

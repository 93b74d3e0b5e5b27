/*
 * Turns one SSPD reading of either modification into the label text of the control and service
 * pages, or into one line of the record file. Each value is first scaled to its display unit and
 * then goes through the same fixed-point helper, so a page label and a record line show the same
 * digits for the same reading.
 */
#include "measurerformat.h"

#include <QStringList>

#include <cmath>

namespace {

QString fixed(double value, int decimals)
{
    // A width of 6 pads with spaces on the left but never cuts. For example, 12.3456 at 1 decimal
    // becomes "  12.3", while 123456.0 stays "123456.0".
    return QStringLiteral("%1").arg(value, 6, 'f', decimals);
}

QString microAmps(float amps)
{
    // Converts amps to microamps: 2.5e-6 A becomes "   2.5".
    return fixed(double(amps) * 1e6, 1);
}

QString milliVolts(float volts)
{
    return fixed(double(volts) * 1e3, 2);
}

QString counterValue(float counts)
{
    return fixed(double(counts), 2);
}

} // namespace

QString controlReadingText(LC4SDM0V1_Data_t const& data)
{
    return QStringLiteral("I: %1 uA<br>U: %2 mV")
        .arg(microAmps(data.current), milliVolts(data.voltage));
}

QString controlReadingText(LC4SDM1_Data_t const& data)
{
    return QStringLiteral("I: %1 uA<br>Imon: %2 uA<br>U: %3 mV")
        .arg(microAmps(data.current), microAmps(data.currentMonitor), milliVolts(data.voltage));
}

QString serviceReadingText(LC4SDM0V1_Data_t const& data)
{
    return QStringLiteral("I: %1 uA<br>U: %2 mV<br>Count: %3")
        .arg(microAmps(data.current), milliVolts(data.voltage), counterValue(data.counts));
}

QString serviceReadingText(LC4SDM1_Data_t const& data)
{
    return QStringLiteral("I: %1 uA<br>Imon: %2 uA<br>U: %3 mV<br>Count: %4")
        .arg(microAmps(data.current), microAmps(data.currentMonitor), milliVolts(data.voltage),
             counterValue(data.counts));
}

QByteArray recordLine(LC4SDM0V1_Data_t const& data)
{
    // Latin-1 is enough here, because the line holds only digits, signs, points, spaces, tabs and
    // CR LF.
    return QStringLiteral("%1\t%2\t%3\r\n")
        .arg(microAmps(data.current), milliVolts(data.voltage), counterValue(data.counts))
        .toLatin1();
}

QByteArray recordLine(LC4SDM1_Data_t const& data)
{
    return QStringLiteral("%1\t%2\t%3\t%4\r\n")
        .arg(microAmps(data.current), microAmps(data.currentMonitor), milliVolts(data.voltage),
             counterValue(data.counts))
        .toLatin1();
}

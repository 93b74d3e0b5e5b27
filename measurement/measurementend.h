#ifndef MEASUREMENTEND_H
#define MEASUREMENTEND_H

#include <QObject>

namespace Measurement {
Q_NAMESPACE

// How a measurement ended, the same for every kind.
enum class End
{
    Completed,
    Stopped,
    Failed,  // with a text that says why
    UnitLost // the link lost its unit; what was measured so far stays
};
Q_ENUM_NS(End)

} // namespace Measurement

#endif // MEASUREMENTEND_H

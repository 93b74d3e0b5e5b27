#ifndef REGISTRATION_H
#define REGISTRATION_H

#include <QStringList>

// lc-tango --register / --unregister: the devices of one unit's modules in the
// Tango database that TANGO_HOST names. Returns the exit code (0 done, 1 the
// unit or the database failed, 2 bad usage) after printing what was done.
int runRegistration(QStringList const& arguments);

#endif // REGISTRATION_H

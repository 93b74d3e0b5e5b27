// Prints the file the calibration tool's VISA interface loads by its default
// names, for a library path the caller sets.
#include "cagilent34401avisainterface.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cAgilent34401aVisaInterface visa;
    std::printf("%s\n", qPrintable(visa.libraryFile()));
    return visa.isVisaInited() ? 0 : 1;
}

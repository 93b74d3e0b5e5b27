// lc-property-read-bench HOST PORT ADDRESS: the median time of one getValueSync
// of an SSPD driver's current from C++, the baseline of the Python module's
// benchmark (bench/pythonbench.py runs both against one simulator).
#include "benchsupport.h"
#include "lctcpsocketiointerface.h"
#include "sspddriverm0.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: lc-property-read-bench HOST PORT ADDRESS READS\n");
        return 2;
    }
    lcTcpSocketIOInterface link;
    link.setAddress(QHostAddress(QString::fromLocal8Bit(argv[1])));
    link.setPort(quint16(QByteArray(argv[2]).toUInt()));
    SspdDriverM0 driver;
    driver.setIOInterface(&link);
    driver.setDevAddress(quint8(QByteArray(argv[3]).toUInt()));
    int const reads = QByteArray(argv[4]).toInt();
    std::vector<double> times;
    bool ok = true;
    for (int i = 0; i < 200 + reads && ok; ++i) {
        QElapsedTimer clock;
        clock.start();
        driver.current()->getValueSync(&ok, 5);
        if (i >= 200)
            times.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    if (!ok)
        return 1;
    std::printf("%.2f\n", median(times));
    return 0;
}

// lc-scan-bench: how long `lc-ctl scan` takes against lc-simulator, as ratios in
// one run: one unit against asking one silent address with the same attempts,
// and fifty units on fifty loopback addresses in one call against one unit.
// Exits 0 once the figures could be taken; 1 when something could not be measured.

#include "benchsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef LC_SIMULATOR_PATH
#define LC_SIMULATOR_PATH ""
#endif
#ifndef LC_CTL_PATH
#define LC_CTL_PATH ""
#endif

namespace {

constexpr double oneUnitGoal = 1.2;
constexpr double manyUnitsGoal = 1.5;
constexpr int repeats = 3;

const char* verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

// Median wall time of an lc-ctl call, process start included, in ms; NaN when it
// did not end with the expected code.
double timeCtl(QString const& ctl, QStringList const& arguments, int expectedCode,
               QString* output = nullptr)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(ctl, arguments);
        if (!process.waitForFinished(120000) || process.exitCode() != expectedCode) {
            std::fprintf(stderr, "lc-scan-bench: lc-ctl %s ended with %d: %s\n",
                         qPrintable(arguments.join(' ')), process.exitCode(),
                         process.readAllStandardError().constData());
            return NAN;
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput());
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times lc-ctl scan against lc-simulator."));
    parser.addHelpOption();
    QCommandLineOption simulatorOption(QStringLiteral("simulator"),
                                       QStringLiteral("Path of lc-simulator."),
                                       QStringLiteral("PATH"), QStringLiteral(LC_SIMULATOR_PATH));
    QCommandLineOption ctlOption(QStringLiteral("ctl"), QStringLiteral("Path of lc-ctl."),
                                 QStringLiteral("PATH"), QStringLiteral(LC_CTL_PATH));
    QCommandLineOption unitsOption(QStringLiteral("units"),
                                   QStringLiteral("Units of the many-unit scan (default 50)."),
                                   QStringLiteral("N"), QStringLiteral("50"));
    parser.addOptions({simulatorOption, ctlOption, unitsOption});
    parser.process(app);
    QString const simulator = parser.value(simulatorOption);
    QString const ctl = parser.value(ctlOption);
    int const unitCount = qMax(1, parser.value(unitsOption).toInt());

    // Every unit on the same port of its own loopback address, as lc-ctl takes one port.
    quint16 const port = freeLoopbackPort();
    std::vector<std::unique_ptr<QProcess>> units;
    QStringList hosts;
    for (int i = 0; i < unitCount; ++i) {
        QString const host = QStringLiteral("127.0.3.%1").arg(i + 1);
        auto process = std::make_unique<QProcess>();
        QString error;
        if (!startSimulatorOnPort(*process, simulator, port, nullptr, &error,
                                  {QStringLiteral("--listen"), host})) {
            std::fprintf(stderr, "lc-scan-bench: cannot start the unit at %s: %s\n",
                         qPrintable(host), qPrintable(error));
            return 1;
        }
        units.push_back(std::move(process));
        hosts << host;
    }
    QStringList const common{QStringLiteral("--port"), QString::number(port)};

    // Two attempts of 500 ms at an address where no module is: what scan pays once.
    double const silentMs = timeCtl(ctl,
                                    QStringList{QStringLiteral("get"), hosts.first(),
                                                QStringLiteral("20"), QStringLiteral("deviceType"),
                                                QStringLiteral("--attempts"), QStringLiteral("2")} +
                                        common,
                                    1);
    QString found;
    double const oneMs =
        timeCtl(ctl, QStringList{QStringLiteral("scan"), hosts.first()} + common, 0, &found);
    QString allFound;
    double const manyMs =
        timeCtl(ctl, QStringList{QStringLiteral("scan")} + hosts + common, 0, &allFound);
    for (auto& unit : units)
        stopProcess(*unit);
    if (std::isnan(silentMs) || std::isnan(oneMs) || std::isnan(manyMs))
        return 1;

    int const modules = found.count(QStringLiteral("UDID: "));
    int const allModules = allFound.count(QStringLiteral("UDID: "));
    double const oneRatio = oneMs / silentMs;
    double const manyRatio = manyMs / oneMs;
    std::printf("one unit, %d modules found: %.0f ms / one silent address, 2 x 500 ms: %.0f ms "
                "= %.2f (goal <= %.1f) %s\n",
                modules, oneMs, silentMs, oneRatio, oneUnitGoal, verdict(oneRatio <= oneUnitGoal));
    std::printf("%d units in one call, %d modules found: %.0f ms / one unit: %.0f ms = %.2f "
                "(goal <= %.1f) %s\n",
                unitCount, allModules, manyMs, oneMs, manyRatio, manyUnitsGoal,
                verdict(manyRatio <= manyUnitsGoal && allModules == modules * unitCount));
    return 0;
}

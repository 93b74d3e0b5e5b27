// lc-tango-bench: an attribute read through lc-tango from a C++ Tango client
// against the same property read by getValueSync directly, both against one
// lc-simulator; then lc-tango's CPU share while seven devices are polled at 1 Hz.
// lc-tango runs from a Tango file database, so no database server is needed.
#include <tango.h>

#include "benchsupport.h"
#include "lctcpsocketiointerface.h"
#include "sspddriverm0.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int devices = 7;
constexpr int warmUp = 20;
constexpr int reads = 200;
// The machine's load drifts: the two ways take turns, and each round gives a ratio.
constexpr int rounds = 15;
constexpr int cpuSeconds = 30;

// The median read of an SSPD driver's current, in microseconds.
template <typename Read> double medianRead(Read read)
{
    std::vector<double> times;
    for (int i = 0; i < warmUp + reads; ++i) {
        QElapsedTimer clock;
        clock.start();
        read();
        if (i >= warmUp)
            times.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    return median(times);
}

// User and system time of a process so far, in milliseconds.
double cpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    QList<QByteArray> const fields = stat.readAll().split(')').value(1).split(' ');
    // After the command: state is field 3, utime 14 and stime 15 (1-based in the whole line).
    double const ticks = fields.value(12).toDouble() + fields.value(13).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

std::string deviceName(int address)
{
    return "lc/bench/m" + std::to_string(address);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString const simulatorPath =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(LC_SIMULATOR_PATH);
    QString const serverPath =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(LC_TANGO_PATH);
    QProcess simulator;
    quint16 unitPort = 0;
    QString error;
    if (!startSimulator(simulator, simulatorPath, &unitPort, nullptr, &error)) {
        std::fprintf(stderr, "lc-tango-bench: %s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir directory;
    QFile file(directory.filePath(QStringLiteral("devices.txt")));
    file.open(QIODevice::WriteOnly);
    QStringList names;
    for (int a = 1; a <= devices; ++a)
        names << QString::fromStdString(deviceName(a));
    file.write("lc-tango/bench/DEVICE/LumicrateModule: " +
               names.join(QStringLiteral(", ")).toUtf8() + "\n");
    for (int a = 1; a <= devices; ++a) {
        file.write(
            QStringLiteral("%1->UnitHost: 127.0.0.1\n%1->UnitPort: %2\n%1->DeviceAddress: %3\n")
                .arg(names[a - 1])
                .arg(unitPort)
                .arg(a)
                .toUtf8());
    }
    file.close();
    quint16 const serverPort = freeLoopbackPort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(serverPath, {QStringLiteral("bench"), QStringLiteral("-ORBendPoint"),
                              QStringLiteral("giop:tcp:127.0.0.1:%1").arg(serverPort),
                              QStringLiteral("-file=%1").arg(file.fileName())});
    QByteArray output;
    while (!output.contains("Ready to accept request") && server.waitForReadyRead(20000))
        output += server.readAll();
    if (!output.contains("Ready to accept request")) {
        std::fprintf(stderr, "lc-tango-bench: lc-tango did not start: %s\n", output.constData());
        stopProcess(simulator);
        return 1;
    }

    lcTcpSocketIOInterface link;
    link.setAddress(QHostAddress::LocalHost);
    link.setPort(unitPort);
    SspdDriverM0 driver;
    driver.setIOInterface(&link);
    driver.setDevAddress(1);
    bool ok = true;
    std::vector<double> direct;
    std::vector<double> throughTango;
    std::vector<double> tangoAlone;
    std::vector<double> ratios;

    std::string const prefix = "tango://127.0.0.1:" + std::to_string(serverPort) + "/";
    std::vector<std::unique_ptr<Tango::DeviceProxy>> proxies;
    try {
        for (int a = 1; a <= devices; ++a) {
            std::string name = prefix + deviceName(a) + "#dbase=no";
            proxies.push_back(std::make_unique<Tango::DeviceProxy>(name));
        }
        for (int round = 0; round < rounds; ++round) {
            direct.push_back(medianRead([&] { driver.current()->getValueSync(&ok, 5); }));
            throughTango.push_back(medianRead([&] { proxies[0]->read_attribute("current"); }));
            ratios.push_back(throughTango.back() / direct.back());
            // Tango's own share: an identity attribute is served without an exchange.
            tangoAlone.push_back(medianRead([&] { proxies[0]->read_attribute("Kind"); }));
        }
        // One reading of each device polled at 1 Hz.
        char const* readings[devices] = {"current", "current",     "current",     "current",
                                         "current", "temperature", "relaysStatus"};
        for (int a = 0; a < devices; ++a)
            proxies[size_t(a)]->poll_attribute(readings[a], 1000);
    } catch (Tango::DevFailed const& failed) {
        Tango::Except::print_exception(failed);
        stopProcess(server);
        stopProcess(simulator);
        return 1;
    }
    QThread::sleep(2);
    double const cpuBefore = cpuMsOf(server.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(cpuSeconds);
    double const cpuShare = (cpuMsOf(server.processId()) - cpuBefore) / double(wall.elapsed());
    proxies.clear();
    stopProcess(server);
    stopProcess(simulator);
    if (!ok)
        return 1;

    std::sort(ratios.begin(), ratios.end());
    std::printf("attribute read through lc-tango: %.1f us, getValueSync: %.1f us, ratio %.2f "
                "(median of %d rounds, from %.2f to %.2f; goal <= 2.0)\n",
                median(throughTango), median(direct), median(ratios), rounds, ratios.front(),
                ratios.back());
    std::printf("of which Tango's own round trip (an attribute read without exchange): %.1f us\n",
                median(tangoAlone));
    std::printf("lc-tango with %d devices polled at 1 Hz: %.2f %% of a core (goal <= 1 %%)\n",
                devices, 100.0 * cpuShare);
    return 0;
}

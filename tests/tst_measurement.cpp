// The measurement library on its own, as every front end drives it: sweeps that
// stop cleanly at each of their stages, and the scan of one unit, of modules that
// answer badly, and of many units at once.
#include "commondriver.h"
#include "countssweep.h"
#include "drivenmodule.h"
#include "exchangequeue.h"
#include "fakesspd.h"
#include "ivsweep.h"
#include "lctcpsocketiointerface.h"
#include "simfixture.h"
#include "simserver.h"
#include "sisbiassourcedriverm0.h"
#include "unitscan.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// "address/command" of the frames a fake unit received from `from` on.
QStringList commands(QList<FakeFrame> const& frames, int from = 0)
{
    // Formats every frame from index from onward; a from past the end gives an empty list.
    QStringList out;
    for (FakeFrame const& f : frames.mid(from))
        out << QStringLiteral("%1/%2").arg(f.address).arg(f.command);
    return out;
}

// Builds the frame the source sends for one measured point: a zeroed LC4BSM0_Data_t with current
// and voltage set, sent as its raw bytes cut to sweepPointLength, from address 3.
QByteArray ivPoint(float current, float voltage)
{
    LC4BSM0_Data_t data{};
    data.current = current;
    data.voltage = voltage;
    return FakeUnit::frame(
        3, SisBiasSourceDriverM0::sweepFrameCommand,
        QByteArray(reinterpret_cast<char const*>(&data), SisBiasSourceDriverM0::sweepPointLength));
}

QByteArray text(QByteArray const& value)
{
    // String answers go out with a trailing NUL.
    return value + '\0';
}

// The identity of a module at `address` of a fake unit; with `onlyAttempt` 2
// every value is given only when asked a second time.
void answerIdentity(FakeUnit& unit, quint8 address, QByteArray const& type, int onlyAttempt = 0,
                    QByteArray const& udid = QByteArray::fromHex("0123456789abcdef00112233"))
{
    // Six answers in all: the type and four fixed texts at commands 6 to 10, and the identifier at
    // command 5.
    unit.answer(address, 6, FakeUnit::frame(address, 6, text(type)), 0, onlyAttempt);
    unit.answer(address, 7, FakeUnit::frame(address, 7, text("M0")), 0, onlyAttempt);
    unit.answer(address, 8, FakeUnit::frame(address, 8, text("HW2")), 0, onlyAttempt);
    unit.answer(address, 9, FakeUnit::frame(address, 9, text("FW3")), 0, onlyAttempt);
    unit.answer(address, 10, FakeUnit::frame(address, 10, text("Lab")), 0, onlyAttempt);
    unit.answer(address, 5, FakeUnit::frame(address, 5, udid), 0, onlyAttempt);
}

// Runs a UnitScan with the given probe attempts and per-request time-out. If finished does not
// come within 20 s it returns an empty list, so the callers' size checks fail instead of reading
// partial results.
QVector<UnitScan::Result> scanned(QVector<UnitScan::Unit> const& units, int probeAttempts = 2,
                                  int timeOutMs = 100)
{
    UnitScan scan;
    scan.setProbeAttempts(probeAttempts);
    scan.setTimeOutMs(timeOutMs);
    QSignalSpy finished(&scan, &UnitScan::finished);
    scan.start(units);
    if (!finished.wait(20000))
        return {};
    return scan.results();
}

} // namespace

class TestMeasurement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("lc.*.debug=false")); }
    void countsSweepStopsAtEachStage_data();
    void countsSweepStopsAtEachStage();
    void countsSweepReportsProgressAndFailure();
    void ivSweepStopsAtEachStage_data();
    void ivSweepStopsAtEachStage();
    void scanFindsEveryKindOfACrate();
    void scanFindsAModuleThatAnswersEveryOtherRequest();
    void scanOfManyUnitsAtOnce();
};

void TestMeasurement::countsSweepStopsAtEachStage_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QStringList>("sent");
    // Short on, first value; then release, parameters, status read and write.
    QStringList const setUp{"1/23", "1/18"};
    // counting is the set-up plus one full round up to the wait for the first point.
    QStringList const counting = setUp + QStringList{"1/23", "1/29", "1/21", "1/22", "1/18"};
    QTest::newRow("settling") << "settling" << setUp;
    QTest::newRow("parameter read") << "params" << setUp + QStringList{"1/23", "1/29"};
    QTest::newRow("point wait") << "wait" << counting;
    QTest::newRow("data read") << "data" << counting + QStringList{"1/16"};
}

void TestMeasurement::countsSweepStopsAtEachStage()
{
    QFETCH(QString, stage);
    QFETCH(QStringList, sent);
    FakeSspd module;
    module.params.timeConst = 0.5f; // points 1 s apart
    DrivenModule<SspdDriverM0> m0(module.port(), module.address);
    SspdDriverM0& driver = m0.driver;
    ExchangeQueue queue;
    CountsSweep sweep(&driver, &queue);
    QSignalSpy finished(&sweep, &CountsSweep::finished);
    QSignalSpy points(&sweep, &CountsSweep::pointMeasured);

    // A stop 50 ms after its trigger lands while the exchange that the trigger saw is still under
    // way.
    auto const stopSoon = [&] { QTimer::singleShot(50, &sweep, &CountsSweep::stop); };
    // Delaying the answer by 200 ms keeps the read pending when the stop comes at 50 ms.
    if (stage == "params")
        module.delayMs[0x1d] = 200;
    if (stage == "data")
        module.delayMs[0x10] = 200;
    if (stage == "wait")
        QObject::connect(&module.unit, &FakeUnit::frameReceived, &sweep, [&](FakeFrame const& f) {
            // With timeConst 0.5 the timer is set to 1000 ms only for the wait between points,
            // which tells that wait apart from the 100 ms settling.
            if (f.command == 0x12 && sweep.timer()->interval() == 1000)
                stopSoon();
        });
    else if (stage != "settling")
        QObject::connect(&module.unit, &FakeUnit::frameReceived, &sweep, [&](FakeFrame const& f) {
            // The stop follows the request that this row delays.
            if (f.command == (stage == "params" ? 0x1d : 0x10))
                stopSoon();
        });

    CountsSweep::Settings settings;
    settings.start = 1;
    settings.stop = 5;
    settings.step = 1;
    settings.trigger = 1;
    // 300 ms of settling keeps the sweep settling when the stop comes at 50 ms; the other rows
    // need it over quickly.
    settings.settlingMs = stage == "settling" ? 300 : 100;
    QVERIFY(sweep.start(settings));
    if (stage == "settling")
        stopSoon();
    QVERIFY(finished.wait(5000));
    // finished carries the End as its first argument.
    QCOMPARE(finished.first().first().value<CountsSweep::End>(), CountsSweep::End::Stopped);
    // Nothing more goes out once the exchange under way has ended.
    QTest::qWait(400);
    QCOMPARE(commands(module.unit.frames()), sent);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(points.size(), 0);
    QVERIFY(!sweep.isRunning());
    // After a stop no timer may still fire and the queue must be free for the next user.
    QVERIFY(!sweep.timer()->isActive());
    QVERIFY(!queue.isBusy());
}

void TestMeasurement::countsSweepReportsProgressAndFailure()
{
    FakeSspd module;
    // A small time constant makes the points come quickly.
    module.params.timeConst = 0.01f;
    module.counts = 7;
    DrivenModule<SspdDriverM0> m0(module.port(), module.address);
    SspdDriverM0& driver = m0.driver;
    // A 50 ms time-out makes the unanswered read fail quickly.
    driver.setTimeOut(50);
    ExchangeQueue queue;
    CountsSweep sweep(&driver, &queue);
    QSignalSpy finished(&sweep, &CountsSweep::finished);
    QSignalSpy progress(&sweep, &CountsSweep::progress);
    QSignalSpy status(&sweep, &CountsSweep::statusChanged);

    CountsSweep::Settings settings;
    settings.type = CountsSweep::Comparator;
    settings.start = 0.1;
    settings.stop = 0.4;
    settings.step = 0.1;
    settings.trigger = 1;
    settings.settlingMs = 0;
    // Both ends count: 0.1, 0.2, 0.3 and 0.4.
    QCOMPARE(CountsSweep::expectedPoints(settings), 4);
    // Reads after the third get no answer: three points, then a failure that says so.
    int reads = 0;
    // beforeData runs before each data answer, so the third read is still answered and the fourth
    // is not.
    module.beforeData = [&](FakeSspd& m) {
        if (++reads == 3)
            m.silent.insert(0x10);
    };
    QVERIFY(sweep.start(settings));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).value<CountsSweep::End>(), CountsSweep::End::Failed);
    QCOMPARE(finished.first().at(1).toString(), QString("Error at reading data; sweep stopped"));
    QCOMPARE(progress.size(), 3);
    // progress carries points done and points expected.
    QCOMPARE(progress.last(), (QList<QVariant>{3, 4}));
    // 7 counts over a 0.01 time constant gives 700 for the last point, at 0.3.
    QCOMPARE(status.last().first().toString(), QString("X = 0.3; Y = 700"));
    QCOMPARE(sweep.points().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(qAbs(sweep.points().at(i).x() - 0.1 * (i + 1)) < 1e-9);
        // Counts over the module's float time constant.
        QVERIFY(qAbs(sweep.points().at(i).y() - 700) < 1e-3);
    }

    // Start above stop measures nothing, and a stopped sweep can run again.
    settings.start = 0.5;
    // A start of 0.5 above a stop of 0.4 plans no point.
    QCOMPARE(CountsSweep::expectedPoints(settings), 0);
    module.silent.clear();
    QVERIFY(sweep.start(settings));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.last().first().value<CountsSweep::End>(), CountsSweep::End::Completed);
    QVERIFY(sweep.points().isEmpty());
}

void TestMeasurement::ivSweepStopsAtEachStage_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("stopAtMs");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("end");
    // Each row gives the stage, when to stop in ms, the frames that must end what was sent, the
    // status text with %1 for the points measured, and the End expected.
    int const stopped = int(IvSweep::End::Stopped);
    // The parameter answer comes after 150 ms, so a stop at 50 ms lands in it and 3/48 is the last
    // frame sent.
    QTest::newRow("set-up") << "setup" << 50 << "3/48"
                            << "Sweep stopped, 0 points" << stopped;
    QTest::newRow("settling") << "settling" << 200 << "3/22"
                              << "Sweep stopped, 0 points" << stopped;
    // With 255/4 left unanswered the sweep is still waiting on the announcement at 800 ms, and the
    // stop still sends 3/50 and 255/5.
    QTest::newRow("announcement") << "announcement" << 800 << "255/4 3/50 255/5"
                                  << "Sweep stopped, 0 points" << stopped;
    QTest::newRow("running") << "running" << 900 << "3/49 3/50 255/5"
                             << "Sweep stopped, %1 points" << stopped;
    // The close is owed to the module: a stop does not cut it short.
    QTest::newRow("closing") << "closing" << 50 << "3/49 255/5"
                             << "Sweep done, 2 points" << int(IvSweep::End::Completed);
}

void TestMeasurement::ivSweepStopsAtEachStage()
{
    QFETCH(QString, stage);
    QFETCH(int, stopAtMs);
    QFETCH(QString, tail);
    QFETCH(QString, status);
    QFETCH(int, end);
    FakeUnit unit;
    // Every other set-up command at address 3 is answered at once.
    for (quint8 command : {24, 20, 18, 22, 49, 50})
        unit.answer(3, command, FakeUnit::frame(3, command));
    unit.answer(3, 48, FakeUnit::frame(3, 48), stage == "setup" ? 150 : 0);
    if (stage != "announcement")
        unit.answer(255, 4, FakeUnit::frame(255, 4));
    // For the closing row the answer to 255/5 comes 300 ms late, so there is time to stop inside
    // the close.
    unit.answer(255, 5, FakeUnit::frame(255, 5), stage == "closing" ? 300 : 0);
    QList<QByteArray> stream;
    // The plan below asks for 41 points, 0 to 4 by 0.1, so 40 points never complete it and the
    // running row must be stopped. The closing row gets two points and then a command-51 frame of
    // four zero bytes.
    int const count = stage == "closing" ? 2 : 40;
    for (int i = 0; i < count; ++i)
        stream << ivPoint(i * 1e-6f, i * 1e-4f);
    if (stage == "closing")
        stream << FakeUnit::frame(3, 51, QByteArray(4, '\0'));
    // The point stream starts only when the module receives 3/49.
    QObject::connect(&unit, &FakeUnit::frameReceived, &unit, [&](FakeFrame const& f) {
        if (f.address == 3 && f.command == 49)
            unit.sendPieces(stream, 50);
    });

    DrivenModule<SisBiasSourceDriverM0> source(unit.port(), 3);
    IvSweep sweep(&source.driver, &source.link);
    QSignalSpy finished(&sweep, &IvSweep::finished);
    SweepPlan plan;
    QString error;
    QVERIFY(planSweep(0, "0", "4", "0.1", "50", &plan, &error));

    // In the closing row the stop is timed from the 255/5 request, so it falls inside the delayed
    // close answer.
    if (stage == "closing") {
        QObject::connect(&unit, &FakeUnit::frameReceived, &sweep, [&](FakeFrame const& f) {
            if (f.address == 255 && f.command == 5)
                QTimer::singleShot(stopAtMs, &sweep, &IvSweep::stop);
        });
    } else {
        QTimer::singleShot(stopAtMs, &sweep, &IvSweep::stop);
    }
    QVERIFY(sweep.start(plan));
    // A stop during the set-up ends the sweep before start() returns.
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    // The extra 100 ms would catch a second finished.
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(int(finished.first().first().value<IvSweep::End>()), end);
    // The status text is filled in from the points the sweep holds.
    QCOMPARE(finished.first().at(1).toString(), status.arg(sweep.points().size()));
    QString const sent = commands(unit.frames()).join(' ');
    QVERIFY2(sent.endsWith(tail), qPrintable(sent));
    if (stage == "running")
        QVERIFY(!sweep.points().isEmpty());
    QVERIFY(!sweep.isRunning());
}

void TestMeasurement::scanFindsEveryKindOfACrate()
{
    QString error;
    // With no arguments the simulated crate has one module of each kind, at addresses 1 to 7.
    std::unique_ptr<SimUnit> crate = startSimUnit({}, &error);
    QVERIFY2(crate, qPrintable(error));
    quint16 const port = crate->server()->serverPort();
    QVector<UnitScan::Result> const results =
        scanned({{QStringLiteral("crate"), QHostAddress(QHostAddress::LocalHost), port}});
    QCOMPARE(results.size(), 1);
    UnitScan::Result const& unit = results.first();
    QVERIFY(unit.error.isEmpty());
    QVERIFY(unit.failures.isEmpty());
    QStringList kinds;
    for (ModuleIdentity const& module : unit.modules)
        kinds << QStringLiteral("%1 %2").arg(module.address).arg(module.kind);
    QCOMPARE(kinds, (QStringList{"1 SSPD driver M0", "2 SSPD driver M1", "3 SIS bias source M0",
                                 "4 SIS control line M0", "5 heater M0", "6 temperature driver M0",
                                 "7 temperature driver M1"}));

    // Each as a driver of its own reads it, one value after the other.
    std::unique_ptr<lcTcpSocketIOInterface> link(linkTo(*crate));
    // Every module is read through the one shared link by a plain CommonDriver, and its values
    // must match those the scan reported.
    for (ModuleIdentity const& module : unit.modules) {
        CommonDriver driver;
        driver.setIOInterface(link.get());
        driver.setDevAddress(module.address);
        QVERIFY(driver.getDeviceInfo());
        QCOMPARE(module.type, driver.deviceType()->currentValue());
        QCOMPARE(module.modification, driver.modificationVersion()->currentValue());
        QCOMPARE(module.hardware, driver.hardwareVersion()->currentValue());
        QCOMPARE(module.firmware, driver.firmwareVersion()->currentValue());
        QCOMPARE(module.description, driver.deviceDescription()->currentValue());
        // udidToString gives the same text form that the scan stores.
        QCOMPARE(module.udid, udidToString(driver.UDID()->currentValue()));
    }
}

void TestMeasurement::scanFindsAModuleThatAnswersEveryOtherRequest()
{
    FakeUnit unit;
    answerIdentity(unit, 4, "LC4HTM0");
    // Module 9 answers only second attempts; the default of two probe attempts in scanned() is
    // what lets it be found.
    answerIdentity(unit, 9, "LC4SDM1", 2);
    // A cut identifier is no identifier: the module is reported, not listed.
    answerIdentity(unit, 12, "LC4CLM0", 0, QByteArray::fromHex("0123456789abcdef0011"));
    QVector<UnitScan::Result> const results =
        scanned({{QStringLiteral("fake"), unit.address(), unit.port()}});
    QCOMPARE(results.size(), 1);
    QVector<ModuleIdentity> const modules = results.first().modules;
    // Only 4 and 9 are listed; module 12 appears only under failures.
    QCOMPARE(modules.size(), 2);
    QCOMPARE(modules.at(0).address, quint8(4));
    QCOMPARE(modules.at(1).address, quint8(9));
    QCOMPARE(modules.at(1).kind, QString("SSPD driver M1"));
    QCOMPARE(modules.at(1).description, QString("Lab"));
    // The 12 identifier bytes show as six groups of four uppercase hex digits.
    QCOMPARE(modules.at(1).udid, QString("0123-4567-89AB-CDEF-0011-2233"));
    QCOMPARE(results.first().failures,
             QStringList{"the module at address 12 of 127.0.0.1 port " +
                         QString::number(unit.port()) + " stopped answering"});
    // One request at a time per address: each of the six values asked twice at 9.
    QStringList const asked = commands(unit.frames()).filter(QRegularExpression("^9/"));
    // Six values, each asked twice.
    QCOMPARE(asked.size(), 12);
}

void TestMeasurement::scanOfManyUnitsAtOnce()
{
    // Fifty crates on fifty loopback addresses, and one address where nothing listens.
    std::vector<std::unique_ptr<SimUnit>> crates;
    QVector<UnitScan::Unit> units;
    for (int i = 0; i < 50; ++i) {
        QString const host = QStringLiteral("127.0.1.%1").arg(i + 1);
        QString error;
        crates.push_back(startSimUnit({"--listen", host, "--module", "2:LC4BSM0"}, &error));
        QVERIFY2(crates.back(), qPrintable(error));
        // Each crate has one module, at address 2, and results are checked against units in the
        // order given.
        units.append({host, QHostAddress(host), crates.back()->server()->serverPort()});
    }
    // The port is taken and then released, so it has nothing listening on it when the scan
    // connects.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress(QHostAddress::LocalHost)));
    units.append(
        {QStringLiteral("closed"), QHostAddress(QHostAddress::LocalHost), closed.serverPort()});
    closed.close();

    QVector<UnitScan::Result> const results = scanned(units);
    // Fifty crates plus the closed port, with results in the order of units.
    QCOMPARE(results.size(), 51);
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(results.at(i).unit.name, units.at(i).name);
        QCOMPARE(results.at(i).modules.size(), 1);
        QCOMPARE(results.at(i).modules.first().address, quint8(2));
    }
    QVERIFY(results.last().modules.isEmpty());
    // The closed port gives no modules and only a connection error.
    QVERIFY2(results.last().error.startsWith("cannot connect to the unit at 127.0.0.1 port "),
             qPrintable(results.last().error));
}

QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"

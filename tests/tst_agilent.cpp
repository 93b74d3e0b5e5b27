/*
 * Tests the Agilent 34401A meter driver at two levels. RecordingMeter overrides the base class's
 * write, read and initialize, so command texts and the open-and-retry rules are checked with no
 * I/O. The VISA interface tests run against a ScriptedInstrument that replays the given replies
 * and records what it received. The last test starts lc-simulator's reference meter and reads the
 * same quantity over both its TCP socket and its pseudo-terminal. initTestCase enables the
 * lc.meter debug category because several tests expect exact debug messages through ignoreMessage.
 */
#include "cagilent34401avisainterface.h"
#include "scriptedinstrument.h"

#include <QtTest>

namespace {

// The base class's part alone: what goes out, and when.
class RecordingMeter : public cAgilent34401A
{
public:
    // When false, initialize fails before the base class's initialize runs, so a meter that never
    // opens can be tested.
    bool opens = true;
    int initializeCalls = 0;
    QStringList commands;
    qint64 writeResult = -1; // -1: the command's length
    double reply = 0;
    bool replyOk = true;

    // Records every command. It reports the command's full length unless writeResult is set; 0
    // makes a write count as sending nothing.
    qint64 writeAgilent(QString command) override
    {
        commands << command;
        return writeResult < 0 ? command.size() : writeResult;
    }
    // Hands back the fixed reply, and replyOk decides whether the read counts as successful; ok is
    // written only when a pointer is given.
    double readAgilent(bool* ok) override
    {
        if (ok)
            *ok = replyOk;
        return reply;
    }
    // Counts every attempt to open, which lets tests see whether a reading opens again.
    bool initialize() override
    {
        ++initializeCalls;
        return opens && cAgilent34401A::initialize();
    }
};

// A VISA meter that loads the library named by LC_VISA_LIBRARY and points at the given resource
// string.
std::unique_ptr<cAgilent34401aVisaInterface> visaMeter(const QByteArray& resource)
{
    auto meter = std::make_unique<cAgilent34401aVisaInterface>(QStringList{LC_VISA_LIBRARY});
    meter->setVisaDeviceName(QString::fromLatin1(resource));
    return meter;
}

// The port of a ScriptedInstrument that is gone once this returns; the open failure test connects
// to it and expects no instrument there.
quint16 closedPort()
{
    ScriptedInstrument gone({});
    return gone.port();
}

} // namespace

class TestAgilent : public QObject
{
    Q_OBJECT
private slots:
    // The meter's debug texts are part of what these tests check.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("lc.meter.debug=true")); }
    void commandTexts_data();
    void commandTexts();
    void failuresSendNothingOrReadNothing();
    void replies_data();
    void replies();
    void libraryMissing();
    void openFailsThenRetries();
    void resourceNameChange();
    void timeOut();
    void simulatedMeterOverBothResources();
};

// Each of the eight modes has one MEAS query, and a range or resolution of 0 prints as DEF.
// Numbers print with six significant digits: 0.001234567 becomes 0.00123457 and 1e-7 becomes
// 1e-07.
void TestAgilent::commandTexts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("range");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<QString>("command");
    const char* queries[] = {"MEAS:CURR:DC? ", "MEAS:CURR:AC? ", "MEAS:VOLT:DC? ", "MEAS:VOLT:AC? ",
                             "MEAS:RES? ",     "MEAS:FRES? ",    "MEAS:FREQ? ",    "MEAS:PER? "};
    for (int mode = 0; mode < 8; ++mode)
        QTest::addRow("mode %d", mode)
            << mode << 0.0 << 0.0 << QString(queries[mode]) + "DEF,DEF\r\n";
    QTest::newRow("range and resolution") << 2 << 10.0 << 0.0001 << "MEAS:VOLT:DC? 10,0.0001\r\n";
    QTest::newRow("six digits") << 0 << 0.001234567 << 0.0 << "MEAS:CURR:DC? 0.00123457,DEF\r\n";
    QTest::newRow("exponent") << 4 << 0.0 << 1e-7 << "MEAS:RES? DEF,1e-07\r\n";
}

void TestAgilent::commandTexts()
{
    QFETCH(int, mode);
    QFETCH(double, range);
    QFETCH(double, resolution);
    RecordingMeter meter;
    // A fresh meter starts in mode 2, the DC voltage query of the table, and is not open yet.
    QCOMPARE(meter.mode(), (unsigned char)2);
    QVERIFY(!meter.isInited());
    meter.setMode((unsigned char)mode);
    meter.setRange(range);
    meter.setResolution(resolution);
    meter.reply = 1.5;
    bool ok = false;
    // The first reading opens the meter, sends exactly one command and returns the reply as the
    // value.
    QCOMPARE(meter.singleRead(&ok), 1.5);
    QVERIFY(ok);
    QVERIFY(meter.isInited());
    QTEST(meter.commands.value(0), "command");
    QCOMPARE(meter.commands.size(), 1);
    meter.singleRead();
    QCOMPARE(meter.initializeCalls, 1); // once open, it stays open
}

void TestAgilent::failuresSendNothingOrReadNothing()
{
    RecordingMeter meter;
    // Mode 8 is one past the eight queries, so there is no command text to send.
    meter.setMode(8);
    bool ok = true;
    QCOMPARE(meter.singleRead(&ok), 0.0);
    QVERIFY(!ok);
    QCOMPARE(meter.initializeCalls, 1); // an instrument not open yet is still opened
    QVERIFY(meter.commands.isEmpty());

    RecordingMeter closed;
    closed.opens = false;
    QCOMPARE(closed.singleRead(&ok), 0.0);
    QVERIFY(!ok);
    QVERIFY(closed.commands.isEmpty());
    closed.singleRead();
    QCOMPARE(closed.initializeCalls, 2); // every reading tries to open again

    RecordingMeter unwritten;
    // A write result of 0 counts as nothing sent, so the reply 3 is never taken and the reading
    // fails with 0.
    unwritten.writeResult = 0;
    unwritten.reply = 3;
    ok = true;
    QCOMPARE(unwritten.singleRead(&ok), 0.0);
    QVERIFY(!ok);
}

// Replies go through a real VISA read. Surrounding blanks are accepted, and a zero byte ends the
// text, so a leading one leaves nothing to parse. Trailing garbage, nan and the overload value of
// plus or minus 9.9E+37 fail the reading with 0.
void TestAgilent::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("exponent") << QByteArray("+1.23456789E-03\n") << true << 0.00123456789;
    QTest::newRow("blanks") << QByteArray("  -4.5E+00 \r\n") << true << -4.5;
    QTest::newRow("zero byte") << QByteArray("+2.5E+00\0+7\n", 12) << true << 2.5;
    QTest::newRow("zero byte first") << QByteArray("\0+2.5E+00\n", 10) << false << 0.0;
    QTest::newRow("garbage") << QByteArray("#$%&!?\n") << false << 0.0;
    QTest::newRow("number and garbage") << QByteArray("+1.0E+00xyz\n") << false << 0.0;
    QTest::newRow("not a number") << QByteArray("nan\n") << false << 0.0;
    QTest::newRow("overload") << QByteArray("+9.90000000E+37\n") << false << 0.0;
    QTest::newRow("negative overload") << QByteArray("-9.90000000E+37\n") << false << 0.0;
    // Longer than the buffer: the first 255 bytes are the reply.
    QTest::newRow("long") << QByteArray("7") + QByteArray(300, ' ') + '\n' << true << 7.0;
}

void TestAgilent::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    ScriptedInstrument instrument({reply});
    auto meter = visaMeter(instrument.resource());
    QVERIFY(meter->isVisaInited());
    QSignalSpy readings(meter.get(), &cAgilent34401A::dataReaded);
    meter->setMode(0);
    // succeeded starts at the opposite of the expected result, so the comparison proves that
    // singleRead wrote it.
    bool succeeded = !ok;
    const double value = meter->singleRead(&succeeded);
    QCOMPARE(succeeded, ok);
    QTEST(value, "value");
    // dataReaded is emitted only for a successful reading, and it carries the returned value.
    QCOMPARE(readings.size(), ok ? 1 : 0);
    if (ok)
        QCOMPARE(readings.first().first().toDouble(), value);
    // QTRY because the scripted instrument may not have handled the bytes yet when the reading
    // returns.
    QTRY_COMPARE(instrument.received(), QByteArray("MEAS:CURR:DC? DEF,DEF\r\n"));
}

void TestAgilent::libraryMissing()
{
    QCOMPARE(cAgilent34401aVisaInterface::defaultLibraryNames(),
             QStringList({"visa32", "visa", "libvisa32.so.1"}));
    // A library that cannot be loaded leaves the meter without VISA. initialize, singleRead and
    // writeAgilent then all fail, and no reading is signalled.
    QTest::ignoreMessage(QtDebugMsg, "mVisaInited false");
    cAgilent34401aVisaInterface meter({"lc-no-such-visa-library"});
    QVERIFY(!meter.isVisaInited());
    QVERIFY(!meter.initialize());
    QSignalSpy readings(&meter, &cAgilent34401A::dataReaded);
    bool ok = true;
    QCOMPARE(meter.singleRead(&ok), 0.0);
    QVERIFY(!ok);
    QVERIFY(readings.isEmpty());
    QCOMPARE(meter.writeAgilent("*RST\r\n"), qint64(0));
}

// A failed open leaves the meter closed, and after the resource changes the next reading opens the
// new one.
void TestAgilent::openFailsThenRetries()
{
    const quint16 port = closedPort();
    auto meter = visaMeter("TCPIP0::127.0.0.1::" + QByteArray::number(port) + "::SOCKET");
    bool ok = true;
    QTest::ignoreMessage(QtDebugMsg, "error at connecting to instrument");
    QCOMPARE(meter->singleRead(&ok), 0.0);
    QVERIFY(!ok);
    QVERIFY(!meter->isInited());
    ScriptedInstrument instrument({"+1.0E+00\n"});
    meter->setVisaDeviceName(QString::fromLatin1(instrument.resource()));
    QCOMPARE(meter->singleRead(&ok), 1.0);
    QVERIFY(ok && meter->isInited());
}

// Setting the same resource name keeps the connection. A different name closes it, the first
// instrument sees the client close, and the next reading opens the second instrument.
void TestAgilent::resourceNameChange()
{
    ScriptedInstrument first({"+1.0E+00\n", "+1.0E+00\n"});
    ScriptedInstrument second({"+2.0E+00\n"});
    auto meter = visaMeter(first.resource());
    QCOMPARE(meter->singleRead(), 1.0);
    meter->setVisaDeviceName(QString::fromLatin1(first.resource())); // the same: stays open
    QVERIFY(meter->isInited());
    meter->setVisaDeviceName(QString::fromLatin1(second.resource()));
    QVERIFY(!meter->isInited());
    QTRY_VERIFY(first.closedByClient());
    bool ok = false;
    QCOMPARE(meter->singleRead(&ok), 2.0);
    QVERIFY(ok);
    // The first instrument scripted two replies but got only the one DC voltage query of the
    // default mode 2.
    QCOMPARE(first.received(), QByteArray("MEAS:VOLT:DC? DEF,DEF\r\n"));
}

// An empty scripted reply leaves the read waiting. The meter gives up after about five seconds, so
// the elapsed time must fall between 4.9 and 7 s.
void TestAgilent::timeOut()
{
    ScriptedInstrument silent({QByteArray()});
    auto meter = visaMeter(silent.resource());
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    QTest::ignoreMessage(QtDebugMsg, "error at read some data to agilent");
    QCOMPARE(meter->singleRead(&ok), 0.0);
    QVERIFY(!ok);
    QVERIFY2(clock.elapsed() >= 4900 && clock.elapsed() < 7000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestAgilent::simulatedMeterOverBothResources()
{
    QTemporaryDir dir;
    const QString tty = dir.filePath("meter-tty");
    QProcess simulator;
    simulator.start(LC_SIMULATOR_BINARY, {"--listen", "127.0.0.1", "--port", "0", "--no-discovery",
                                          "--meter", "6:voltage", "--meter-port", "0",
                                          "--meter-integration", "5", "--meter-pty", tty});
    QVERIFY(simulator.waitForStarted());
    QByteArray banner;
    const QRegularExpression listening("reference meter on TCP port (\\d+)");
    QRegularExpressionMatch match;
    QDeadlineTimer deadline(5000);
    // Loops until the banner names both the TCP port and the serial port. Each wait uses what is
    // left of the 5 s deadline, and a failure prints the banner read so far.
    while (!(match = listening.match(QString::fromUtf8(banner))).hasMatch() ||
           !banner.contains("serial port")) {
        QVERIFY2(!deadline.hasExpired() &&
                     simulator.waitForReadyRead(int(deadline.remainingTime())),
                 banner.constData());
        banner += simulator.readAllStandardOutput();
    }
    // VISA resource strings: a TCPIP socket on the captured port, and an ASRL resource on the
    // pseudo-terminal link path.
    const QByteArray socket = "TCPIP0::127.0.0.1::" + match.captured(1).toLatin1() + "::SOCKET";
    auto overSocket = visaMeter(socket);
    auto overSerial = visaMeter("ASRL" + tty.toLocal8Bit() + "::INSTR");
    bool ok = false;
    // The temperature driver's sensor voltage at its power-up current.
    const double viaSocket = overSocket->singleRead(&ok);
    QVERIFY(ok);
    QVERIFY2(viaSocket > 0.3 && viaSocket < 2.0, qPrintable(QString::number(viaSocket)));
    const double viaSerial = overSerial->singleRead(&ok);
    QVERIFY(ok);
    // Both resources reach the same simulated meter, so the two readings agree within 1e-4.
    QVERIFY(qAbs(viaSerial - viaSocket) < 1e-4);
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
    QVERIFY(!QFileInfo::exists(tty)); // the simulator removes its link
}

QTEST_GUILESS_MAIN(TestAgilent)
#include "tst_agilent.moc"

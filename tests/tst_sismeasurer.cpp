/*
 * Tests drive a MainWindow against a FakeUnit that is given canned replies keyed by module address
 * and command, and that keeps every frame the window sends so that tests can check their order and
 * payloads. The helpers in the anonymous namespace build reply frames: null-terminated text, raw
 * float bytes, LC4BSM0_Data_t records wrapped as sweep points, and a four-byte all-zero end frame.
 * Each test gets a fresh settings directory and unit from init(), and cleanup() tears down the
 * window before the unit. Most tests call initialize() first, which queues the identity and init
 * replies and clicks Initialize; sweep tests then queue acknowledgements and stream points once
 * the start command arrives. One test runs against the SimUnit simulator over TCP instead.
 */
#include "fakeunit.h"
#include "ivdatafile.h"
#include "lctcpsocketiointerface.h"
#include "mainwindow.h"
#include "simoptions.h"
#include "simserver.h"
#include "simunit.h"
#include "sisbiassourcedriverm0.h"
#include "sweepplan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <qcustomplot.h>

#include <cstring>
#include <memory>

namespace {

// Module address of the bias source in every test; it shows up as the "3/" prefix in the command
// lists compared below.
constexpr quint8 biasAddress = 3;
// Type string returned for command 6; with it the window enables its pages, while the temperature
// type used later leaves them all disabled.
const QByteArray biasType = "LC4BSM0 SIS bias source";

QByteArray text(QByteArray const& value)
{
    // Text payloads carry a trailing null byte.
    return value + QByteArray(1, '\0');
}

// Copies the float's bytes in host order, the same encoding the window uses for setpoints (compare
// biasControlsSendTheirFrames).
QByteArray floatBytes(float value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The record is value-initialised, so fields that are not set and any padding are zero; shortOn
// defaults to 0 and mode to 1.
QByteArray record(float current, float voltage, quint8 shortOn = 0, char mode = 1)
{
    LC4BSM0_Data_t data{};
    data.current = current;
    data.voltage = voltage;
    data.shortEnable = shortOn;
    data.mode = mode;
    return QByteArray(reinterpret_cast<const char*>(&data), sizeof data);
}

// Argument order is voltage then current, the reverse of record(), so record(current, voltage)
// gets them in its own order.
QByteArray point(float voltage, float current)
{
    return FakeUnit::frame(biasAddress, SisBiasSourceDriverM0::sweepFrameCommand,
                           record(current, voltage));
}

// Four zero bytes under the sweep frame command, shorter than a full record.
QByteArray endFrame()
{
    return FakeUnit::frame(biasAddress, SisBiasSourceDriverM0::sweepFrameCommand,
                           QByteArray(4, '\0'));
}

// Queues the answers to the identity queries 6 to 10 and 5; typeDelayMs delays only the type
// reply, which lets a test keep the first Initialize waiting.
void answerIdentity(FakeUnit& unit, quint8 address, QByteArray const& type, int typeDelayMs = 0)
{
    unit.answer(address, 6, FakeUnit::frame(address, 6, text(type)), typeDelayMs);
    unit.answer(address, 7, FakeUnit::frame(address, 7, text("M0")));
    unit.answer(address, 8, FakeUnit::frame(address, 8, text("HW2")));
    unit.answer(address, 9, FakeUnit::frame(address, 9, text("FW3")));
    unit.answer(address, 10, FakeUnit::frame(address, 10, text("Lab <4>")));
    // These twelve bytes appear in the status label as six upper-case groups of two bytes,
    // "0123-4567-89AB-CDEF-0011-2233".
    unit.answer(address, 5,
                FakeUnit::frame(address, 5, QByteArray::fromHex("0123456789abcdef00112233")));
}

// Each listed command gets a reply with an empty payload.
void acknowledge(FakeUnit& unit, quint8 address, QList<quint8> const& commands)
{
    for (quint8 command : commands)
        unit.answer(address, command, FakeUnit::frame(address, command));
}

// "addr/cmd" of every frame, for order checks.
QStringList commands(QList<FakeFrame> const& frames)
{
    QStringList out;
    for (FakeFrame const& f : frames)
        out << QStringLiteral("%1/%2").arg(f.address).arg(f.command);
    return out;
}

// Port 0 lets the system pick a free port, read back later through server()->serverPort(); returns
// null after logging if parsing or start-up fails.
std::unique_ptr<SimUnit> startSimulator()
{
    SimOptions options;
    QString error;
    auto unit = std::make_unique<SimUnit>();
    if (!options.parse({"lc-simulator", "--listen", "127.0.0.1", "--port", "0", "--no-discovery"},
                       &error) ||
        !unit->start(options, &error)) {
        qWarning() << error;
        return nullptr;
    }
    return unit;
}

// findChildren<CommonDriver*> also returns derived drivers such as SisBiasSourceDriverM0, so only
// the exact class name picks out the plain identification driver.
bool isExactlyCommonDriver(QObject* object)
{
    return std::strcmp(object->metaObject()->className(), "CommonDriver") == 0;
}

} // namespace

class TestSisMeasurer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initializeBiasSourceThenOtherModule();
    void initializeFailuresReleaseTheProbe_data();
    void initializeFailuresReleaseTheProbe();
    void initializeCannotRestartWhileCallsWait();
    void readingAndModeControls_data();
    void readingAndModeControls();
    void pollRunsOnlyOnBiasSourcePage();
    void biasControlsSendTheirFrames();
    void sweepInputs();
    void currentSweepSendsParametersAndPlots();
    void graphColoursRepeatAfterTen();
    void failedSetupLeavesEmptyGraphInFile();
    void failedStartStillClosesThePhase();
    void refusedSweepsSendNothing_data();
    void refusedSweepsSendNothing();
    void expiredWaitsStopAndClose_data();
    void expiredWaitsStopAndClose();
    void stopEndsARunningSweep();
    void closingDuringSweepStopsTheModule();
    void clearIsNotOfferedDuringSweep();
    void savingKeepsOldFileOnFailure();
    void dataTextFormat();
    void sweepPlanCountsPoints_data();
    void sweepPlanCountsPoints();
    void simulatedJunctionShowsTheGap_data();
    void simulatedJunctionShowsTheGap();

private:
    // The lambda stands in for address discovery: its list becomes the entries of cbTcpIpAddress.
    MainWindow* makeWindow(QStringList const& found = {QStringLiteral("127.0.0.1")});
    // Reuses the current window if one exists, so a second call reinitialises the same window at
    // another address.
    void initialize(QByteArray const& type = biasType, quint8 address = biasAddress);
    void acknowledgeSweep();
    // An initialised window whose unit streams 40 points 100 ms apart once started.
    void prepareSlowSweep();
    // Streams the frames, gapMs apart, each time the window sends the start command 49 to the bias
    // source.
    void streamOnStart(QList<QByteArray> const& frames, int gapMs);
    void setSweep(int type, QString const& start, QString const& stop, QString const& step,
                  QString const& timeStep);
    // Clicks Start and waits until the sweep has ended.
    void startSweep();
    // Looks a child up by object name; a missing name ends the whole run through qFatal instead of
    // returning null.
    template <typename T> T* widget(char const* name)
    {
        T* found = m_window->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    QCustomPlot* plot() { return widget<QCustomPlot>("wMeasurerPlot"); }
    QString measurerStatus() { return widget<QLabel>("lbMeasurerStatus")->text(); }

    // Declared in this order so that default destruction also removes the window first, then the
    // unit, then the settings directory.
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<FakeUnit> m_unit;
    std::unique_ptr<MainWindow> m_window;
};

void TestSisMeasurer::init()
{
    m_settingsDir = std::make_unique<QTemporaryDir>();
    // Settings of the native user scope go to this test's temporary directory, so keys written in
    // one test are absent in the next.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    m_unit = std::make_unique<FakeUnit>();
}

void TestSisMeasurer::cleanup()
{
    // The window is destroyed first, while the unit it is connected to still exists.
    m_window.reset();
    m_unit.reset();
    // Deferred deletions of the window's menus and sockets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MainWindow* TestSisMeasurer::makeWindow(QStringList const& found)
{
    m_window = std::make_unique<MainWindow>(nullptr, [found] { return found; });
    // Points the window at the fake unit's listening port.
    m_window->setUnitPort(m_unit->port());
    return m_window.get();
}

void TestSisMeasurer::initialize(QByteArray const& type, quint8 address)
{
    // Replies are queued before the click, because the click only returns once the whole identity
    // and init exchange is done.
    answerIdentity(*m_unit, address, type);
    acknowledge(*m_unit, address, {0});
    // Tests that call initialize() twice therefore reinitialise one window instead of building
    // another.
    if (!m_window)
        makeWindow();
    widget<QSpinBox>("sbDeviceAddress")->setValue(address);
    // Tests read the results right after this returns, so the click itself waits for the exchange.
    widget<QPushButton>("pbInitialize")->click();
}

void TestSisMeasurer::acknowledgeSweep()
{
    // Acknowledges the setup commands 48, 24, 20, 18 and 22, start 49 and stop 50 at the bias
    // source, and commands 4 and 5 at address 255, which bracket the start (see
    // currentSweepSendsParametersAndPlots).
    acknowledge(*m_unit, biasAddress, {48, 24, 20, 18, 22, 49, 50});
    acknowledge(*m_unit, 255, {4, 5});
}

void TestSisMeasurer::streamOnStart(QList<QByteArray> const& frames, int gapMs)
{
    FakeUnit* unit = m_unit.get();
    // The unit is the connection's context, so the handler dies with it; the stream is sent again
    // on each 49, so a repeated start would stream twice.
    connect(unit, &FakeUnit::frameReceived, unit, [unit, frames, gapMs](FakeFrame const& f) {
        if (f.address == biasAddress && f.command == 49)
            unit->sendPieces(frames, gapMs);
    });
}

void TestSisMeasurer::startSweep()
{
    widget<QPushButton>("pbStart")->click();
    // Allows up to 20 s in case the click returns before the sweep has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->sweepRunning(), 20000);
}

void TestSisMeasurer::setSweep(int type, QString const& start, QString const& stop,
                               QString const& step, QString const& timeStep)
{
    widget<QComboBox>("cbSweepType")->setCurrentIndex(type);
    widget<QLineEdit>("leStartSweep")->setText(start);
    widget<QLineEdit>("leStopSweep")->setText(stop);
    widget<QLineEdit>("leStepSweep")->setText(step);
    widget<QLineEdit>("leTimeStepSweep")->setText(timeStep);
}

void TestSisMeasurer::initializeBiasSourceThenOtherModule()
{
    // The address keeps its zero-padded text in the combo box and in settings, while the link uses
    // the parsed 127.0.0.1.
    makeWindow({QStringLiteral("127.000.000.001")});
    m_window->show();
    auto* list = widget<QListWidget>("lwActions");
    QCOMPARE(list->currentRow(), 0);
    // Before initialisation the pages after the first are selectable but not enabled.
    QCOMPARE(list->item(1)->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
    QCOMPARE(list->item(2)->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
    QCOMPARE(widget<QComboBox>("cbTcpIpAddress")->currentText(), QString("127.000.000.001"));

    initialize();
    QCOMPARE(m_window->link()->address(), QHostAddress(QStringLiteral("127.0.0.1")));
    // The description "Lab <4>" is HTML-escaped in the rich-text status label.
    QCOMPARE(widget<QLabel>("lbStatus")->text(),
             QString("Status: Device LC4BSM0 SIS bias source inited<br>Modification: M0<br>"
                     "Hardware: HW2<br>Firmware: FW3<br>Description: Lab &lt;4&gt;<br>"
                     "DeviceId: 0123-4567-89AB-CDEF-0011-2233"));
    const Qt::ItemFlags usable = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    for (int row = 0; row < 3; ++row)
        QCOMPARE(list->item(row)->flags(), usable);
    {
        QSettings settings("Velmora", "Photoquell");
        QCOMPARE(settings.value("TcpAddress").toString(), QString("127.000.000.001"));
        QCOMPARE(settings.value("DeviceAddress").toInt(), 3);
    }
    // Identity queries go out in this order, with init (command 0) last.
    QCOMPARE(commands(m_unit->frames()),
             QStringList({"3/6", "3/7", "3/8", "3/9", "3/10", "3/5", "3/0"}));
    QPointer<SisBiasSourceDriverM0> first = m_window->driver();
    QVERIFY(first);

    // A temperature driver at address 5: identity shown, every page entry disabled.
    initialize("LC4TDM0 temperature", 5);
    QVERIFY(widget<QLabel>("lbStatus")->text().startsWith("Status: Device LC4TDM0 temperature"));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(list->item(row)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
    QCOMPARE(widget<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    // Initialising the temperature module leaves the stored DeviceAddress at 3.
    QCOMPARE(QSettings("Velmora", "Photoquell").value("DeviceAddress").toInt(), 3);

    // The replaced driver disappears only once deferred deletions run, so the QPointer is checked
    // after flushing them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    const auto drivers = m_window->findChildren<CommonDriver*>();
    QCOMPARE(drivers.size(), 1);
    QCOMPARE(drivers.first(), static_cast<CommonDriver*>(m_window->driver()));
    QCOMPARE(m_window->driver()->devAddress(), quint8(5));
}

void TestSisMeasurer::initializeFailuresReleaseTheProbe_data()
{
    // Either no reply at all, or identity replies without an answer to init.
    QTest::addColumn<bool>("identityAnswered");
    QTest::addColumn<QString>("status");
    QTest::newRow("silent module") << false << "Status: Error at getDeviceInfo function";
    QTest::newRow("init unanswered") << true << "Status: Error at init function";
}

void TestSisMeasurer::initializeFailuresReleaseTheProbe()
{
    QFETCH(bool, identityAnswered);
    QFETCH(QString, status);
    if (identityAnswered)
        answerIdentity(*m_unit, biasAddress, biasType);
    makeWindow();
    widget<QSpinBox>("sbDeviceAddress")->setValue(biasAddress);
    widget<QPushButton>("pbInitialize")->click();

    QCOMPARE(widget<QLabel>("lbStatus")->text(), status);
    auto* list = widget<QListWidget>("lwActions");
    QCOMPARE(list->item(1)->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
    QVERIFY(list->isEnabled());
    QVERIFY(widget<QPushButton>("pbInitialize")->isEnabled());
    // On both failures no plain identification driver may stay attached to the window.
    for (QObject* child : m_window->findChildren<CommonDriver*>())
        QVERIFY2(!isExactlyCommonDriver(child), "the identification driver was left behind");
    // A failed initialisation stores no TCP address.
    QVERIFY(!QSettings("Velmora", "Photoquell").contains("TcpAddress"));
}

void TestSisMeasurer::initializeCannotRestartWhileCallsWait()
{
    // The type string comes late, so the first Initialize is still waiting below.
    answerIdentity(*m_unit, biasAddress, biasType, 300);
    acknowledge(*m_unit, biasAddress, {0});
    makeWindow();
    widget<QSpinBox>("sbDeviceAddress")->setValue(biasAddress);
    auto* button = widget<QPushButton>("pbInitialize");
    auto* list = widget<QListWidget>("lwActions");

    bool checked = false;
    // Runs inside the nested wait of the first click: the button and list are disabled, and
    // calling the slot directly must not send a second type request.
    QTimer::singleShot(100, this, [&] {
        QVERIFY(!button->isEnabled());
        QVERIFY(!list->isEnabled());
        QMetaObject::invokeMethod(m_window.get(), "on_pbInitialize_clicked");
        checked = true;
    });
    button->click();
    QVERIFY(checked);
    int typeRequests = 0;
    for (FakeFrame const& f : m_unit->frames())
        typeRequests += f.command == 6;
    // One type request proves the direct call was refused.
    QCOMPARE(typeRequests, 1);
    QVERIFY(button->isEnabled());
    QVERIFY(list->isEnabled());

    // A reading still waiting blocks Initialize too, even from another page.
    m_unit->clearRules();
    // A read reply held back 300 ms keeps a call pending after switching to the page that polls.
    m_unit->answer(biasAddress, 16, FakeUnit::frame(biasAddress, 16, record(0, 0, 0, 2)), 300);
    bool refused = false;
    QTimer::singleShot(100, this, [&] {
        // Going back to row 0 during that wait must still find Initialize disabled, and the direct
        // call must send nothing.
        list->setCurrentRow(0);
        refused = !button->isEnabled();
        QMetaObject::invokeMethod(m_window.get(), "on_pbInitialize_clicked");
    });
    // Returns only after the pending read is answered, which is why the timer has already fired by
    // the next line.
    list->setCurrentRow(1);
    QVERIFY(refused);
    QVERIFY(button->isEnabled());
    typeRequests = 0;
    for (FakeFrame const& f : m_unit->frames())
        typeRequests += f.command == 6;
    // The count is still one, from the first Initialize.
    QCOMPARE(typeRequests, 1);
}

void TestSisMeasurer::readingAndModeControls_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("uChecked");
    QTest::addColumn<bool>("iChecked");
    QTest::addColumn<QString>("modeWrite");
    // Neither button was checked, so rbUmode does not toggle and nothing is written.
    QTest::newRow("current mode") << 0 << false << true << "";
    // describe() prints address and command in hex, so command 24 appears as 18; voltage mode
    // writes the module mode 1.
    QTest::newRow("voltage mode") << 1 << true << false << "03 18 [01]";
    QTest::newRow("unknown mode") << 2 << false << false << "";
}

void TestSisMeasurer::readingAndModeControls()
{
    QFETCH(int, mode);
    QFETCH(bool, uChecked);
    QFETCH(bool, iChecked);
    QFETCH(QString, modeWrite);
    initialize();
    m_unit->answer(biasAddress, 16,
                   FakeUnit::frame(biasAddress, 16, record(-1.5e-6f, 2.5e-3f, 1, char(mode))));
    acknowledge(*m_unit, biasAddress, {24});
    // Only writes made after this mark, during the page visit, are counted.
    const int mark = m_unit->frameCount();

    // Row 1 starts the reading; lbData stays empty until the reply arrives, hence the retry loop.
    widget<QListWidget>("lwActions")->setCurrentRow(1);
    QTRY_VERIFY(!widget<QLabel>("lbData")->text().isEmpty());
    widget<QListWidget>("lwActions")->setCurrentRow(0);

    // Voltage 2.5e-3 V shows as "2.50 mV" and current -1.5e-6 A as "-1.5 uA".
    QCOMPARE(widget<QLabel>("lbData")->text(), QString("U:   2.50 mV<br>I:   -1.5 uA<br>"));
    QVERIFY(widget<QCheckBox>("cbShort")->isChecked());
    QCOMPARE(widget<QRadioButton>("rbUmode")->isChecked(), uChecked);
    QCOMPARE(widget<QRadioButton>("rbImode")->isChecked(), iChecked);
    // Module mode 0 enables only the current setpoint and mode 1 only the voltage one; mode 2
    // enables neither.
    QCOMPARE(widget<QDoubleSpinBox>("sbI")->isEnabled(), mode == 0);
    QCOMPARE(widget<QPushButton>("pbSetI")->isEnabled(), mode == 0);
    QCOMPARE(widget<QDoubleSpinBox>("sbU")->isEnabled(), mode == 1);
    QCOMPARE(widget<QPushButton>("pbSetU")->isEnabled(), mode == 1);

    QStringList writes;
    for (FakeFrame const& f : m_unit->frames().mid(mark))
        if (f.command == 24)
            writes << describe(f);
    QCOMPARE(writes, modeWrite.isEmpty() ? QStringList() : QStringList{modeWrite});
}

void TestSisMeasurer::pollRunsOnlyOnBiasSourcePage()
{
    initialize();
    m_unit->answer(biasAddress, 16, FakeUnit::frame(biasAddress, 16, record(0, 0, 0, 2)));
    auto reads = [this] {
        int n = 0;
        for (FakeFrame const& f : m_unit->frames())
            n += f.command == 16;
        return n;
    };
    auto* list = widget<QListWidget>("lwActions");
    list->setCurrentRow(1);
    // Entering the page reads at once, and the next poll follows within 1.5 s.
    QCOMPARE(reads(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 2, 1500);
    list->setCurrentRow(2);
    const int left = reads();
    // On page 2 no reads are sent during 800 ms.
    QTest::qWait(800);
    QCOMPARE(reads(), left);
    list->setCurrentRow(1);
    // Coming back reads again immediately.
    QCOMPARE(reads(), left + 1);
}

void TestSisMeasurer::biasControlsSendTheirFrames()
{
    initialize();
    acknowledge(*m_unit, biasAddress, {18, 20, 22, 24});
    auto last = [this] { return describe(m_unit->frames().last()); };

    // The spin box takes millivolts: 12.5 mV goes out as 0.0125 V under command 20.
    widget<QDoubleSpinBox>("sbU")->setValue(12.5);
    widget<QPushButton>("pbSetU")->click();
    QCOMPARE(last(), describe(FakeFrame{0, biasAddress, 20, floatBytes(0.0125f)}));

    // The current spin box takes microamps: -250 uA goes out as -0.00025 A under command 18.
    widget<QDoubleSpinBox>("sbI")->setValue(-250);
    widget<QPushButton>("pbSetI")->click();
    QCOMPARE(last(), describe(FakeFrame{0, biasAddress, 18, floatBytes(-0.00025f)}));

    widget<QCheckBox>("cbShort")->click();
    // Command 22 prints as hex 16, so this is the short enabled with payload 01.
    QCOMPARE(last(), QString("03 16 [01]"));
    widget<QRadioButton>("rbUmode")->click();
    QCOMPARE(last(), QString("03 18 [01]"));
    // rbImode writes mode 00 to command 24, rbUmode writes 01.
    widget<QRadioButton>("rbImode")->click();
    QCOMPARE(last(), QString("03 18 [00]"));
}

void TestSisMeasurer::sweepInputs()
{
    makeWindow();
    auto* type = widget<QComboBox>("cbSweepType");
    QCOMPARE(type->itemText(0), QString("U mode"));
    QCOMPARE(type->itemText(1), QString("I mode"));
    QCOMPARE(widget<QLineEdit>("leTimeStepSweep")->text(), QString("20"));
    type->setCurrentIndex(1);
    QCOMPARE(widget<QLabel>("lbStart")->text(), QString("Start, uA"));
    QCOMPARE(widget<QLabel>("lbStep")->text(), QString("Step, uA"));
    type->setCurrentIndex(0);
    QCOMPARE(widget<QLabel>("lbStop")->text(), QString("Stop, mV"));

    auto* timeStep = widget<QLineEdit>("leTimeStepSweep");
    timeStep->clear();
    // The time step field accepts digits only, so typing "2.9" drops the dot and leaves "29".
    QTest::keyClicks(timeStep, "2.9");
    QCOMPARE(timeStep->text(), QString("29"));

    // Right-clicking an empty plot opens no menu.
    m_window->measurerContextMenuRequest(QPoint(5, 5));
    QVERIFY(m_window->findChildren<QMenu*>().isEmpty());
}

void TestSisMeasurer::currentSweepSendsParametersAndPlots()
{
    initialize();
    acknowledgeSweep();
    // A point before the sweep: nobody listens for it yet.
    m_unit->send(point(1, 1));
    QList<QByteArray> stream;
    for (int i = 0; i <= 10; ++i)
        stream << point(2.7e-3f + i * 1e-5f, (10 + i) * 1e-6f);
    stream << endFrame();
    streamOnStart(stream, 5);

    QHash<quint8, qint64> seenAt;
    QElapsedTimer clock;
    clock.start();
    connect(m_unit.get(), &FakeUnit::frameReceived, this,
            [&](FakeFrame const& f) { seenAt.insert(f.command, clock.elapsed()); });

    setSweep(1, "10", "20", "1", "20");
    const int mark = m_unit->frameCount();
    startSweep();

    const QList<FakeFrame> sent = m_unit->frames().mid(mark);
    QCOMPARE(commands(sent),
             QStringList({"3/48", "3/24", "3/18", "3/22", "255/4", "3/49", "255/5"}));
    LC4BSM0_SWEEP_PARAMS_t params{};
    params.start = 0.00001f;
    params.stop = 0.00002f;
    params.step = 0.000001f;
    params.timeStep = 20;
    params.mode = 0;
    QCOMPARE(sent.at(0).payload.toHex(),
             QByteArray(reinterpret_cast<const char*>(&params), sizeof params).toHex());
    // Mode 0, then the current setpoint at the start value, then short off.
    QCOMPARE(sent.at(1).payload, QByteArray(1, '\0'));
    QCOMPARE(sent.at(2).payload, floatBytes(0.00001f));
    QCOMPARE(sent.at(3).payload, QByteArray(1, '\0'));
    QVERIFY(sent.at(4).payload.isEmpty() && sent.at(6).payload.isEmpty());
    // The window waits about half a second between switching the short off and announcing the
    // sweep.
    const qint64 settled = seenAt.value(4) - seenAt.value(22);
    QVERIFY2(settled >= 499, qPrintable(QString("settled %1 ms").arg(settled)));

    QCOMPARE(plot()->graphCount(), 1);
    QCPGraph* graph = plot()->graph(0);
    // Eleven points from 2.7 mV to 2.8 mV and 10 uA to 20 uA; the point sent before the sweep is
    // not among them.
    QCOMPARE(graph->dataCount(), 11);
    QCOMPARE(graph->data()->at(0)->key, double(2.7e-3f));
    QCOMPARE(graph->data()->at(10)->value, double(20e-6f));
    QCOMPARE(graph->scatterStyle().shape(), QCPScatterStyle::ssDiamond);
    QCOMPARE(graph->scatterStyle().size(), 9.0);
    QCOMPARE(graph->scatterStyle().pen().width(), 3);
    QCOMPARE(graph->lineStyle(), QCPGraph::lsNone);
    QCOMPARE(measurerStatus(), QString("Status: Sweep done, 11 points"));
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());
    QVERIFY(widget<QListWidget>("lwActions")->isEnabled());

    // Detached again: a late point is not plotted, and the queued rescale covered all.
    m_unit->send(point(1, 1));
    QTest::qWait(100);
    QCOMPARE(graph->dataCount(), 11);
    QVERIFY(plot()->xAxis->range().contains(2.7e-3) && plot()->xAxis->range().contains(2.8e-3));
    QVERIFY(plot()->yAxis->range().contains(10e-6) && plot()->yAxis->range().contains(20e-6));
}

void TestSisMeasurer::graphColoursRepeatAfterTen()
{
    initialize();
    acknowledge(*m_unit, biasAddress, {48, 24, 20, 18, 22, 50});
    acknowledge(*m_unit, 255, {4, 5});
    // The start acknowledgement and the end frame come in one reply, so each sweep ends
    // immediately.
    m_unit->answer(biasAddress, 49, FakeUnit::frame(biasAddress, 49) + endFrame());
    setSweep(0, "0", "1", "1", "1");
    for (int i = 0; i < 11; ++i)
        startSweep();
    QCOMPARE(plot()->graphCount(), 11);
    QCOMPARE(plot()->graph(0)->pen().color(), QColor("#C0392B"));
    QCOMPARE(plot()->graph(0)->scatterStyle().brush().color(), QColor("#C0392B"));
    QCOMPARE(plot()->graph(1)->pen().color(), QColor("#2980B9"));
    QCOMPARE(plot()->graph(9)->pen().color(), QColor("#E67E22"));
    // Graph 10 has graph 0's colour again, so the colours repeat in a cycle of ten.
    QCOMPARE(plot()->graph(10)->pen().color(), QColor("#C0392B"));
}

void TestSisMeasurer::failedSetupLeavesEmptyGraphInFile()
{
    initialize();
    // A 20 ms timeout makes the unanswered parameter command fail quickly.
    m_window->driver()->setTimeOut(20);
    const int mark = m_unit->frameCount();
    setSweep(0, "0", "1", "0.5", "1");
    startSweep();
    // Command 48 goes out five times and the sweep stops there, before any mode or setpoint write.
    QCOMPARE(commands(m_unit->frames().mid(mark)),
             QStringList({"3/48", "3/48", "3/48", "3/48", "3/48"}));
    QCOMPARE(measurerStatus(), QString("Status: Error at setting sweep parameters"));
    // The graph is added before setup, so the failed sweep leaves it empty.
    QCOMPARE(plot()->graphCount(), 1);
    QCOMPARE(plot()->graph(0)->dataCount(), 0);
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());

    acknowledgeSweep();
    // The three points come out of order, so the file shows them sorted by X.
    m_unit->answer(biasAddress, 49,
                   FakeUnit::frame(biasAddress, 49) + point(0.002f, 1.23457e-05f) +
                       point(0.000123f, -0.0001f) + point(0.002f, 5e-05f) + endFrame());
    startSweep();
    QCOMPARE(plot()->graph(1)->dataCount(), 3);

    const QString path = m_settingsDir->filePath("iv.txt");
    QStringList asked;
    // The dialog is replaceable; returning a path simulates the user picking it.
    m_window->saveFileDialog = [&](QWidget*, QString const& caption, QString const& dir,
                                   QString const& filter) {
        asked << caption << dir << filter;
        return path;
    };
    m_window->saveData();
    QCOMPARE(asked, QStringList({"Save data...", "/untitled.txt", "data (*.txt)"}));
    QCOMPARE(QSettings("Velmora", "Photoquell").value("LastFileName").toString(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Graph 0 keeps its heading with no rows, and values are written with six significant digits
    // (1.23457e-05).
    QCOMPARE(file.readAll(), QByteArray("X\tY\r\n; X == U (mV)\r\n; Y == I (V)\r\n"
                                        "Graph 0\r\n"
                                        "Graph 1\r\n"
                                        "0.000123\t-0.0001\r\n"
                                        "0.002\t1.23457e-05\r\n"
                                        "0.002\t5e-05\r\n"));

    // The picture beside the data; a failed one is told in the status line.
    m_window->measurerContextMenuRequest(QPoint(5, 5));
    // Searches the newest QMenu, the one the last right-click opened.
    auto entry = [this](QString const& text) {
        for (QAction* action : m_window->findChildren<QMenu*>().last()->actions())
            if (action->text() == text)
                return action;
        return static_cast<QAction*>(nullptr);
    };
    QVERIFY(entry("Save picture as PDF..."));
    // The PNG goes next to the last data file, with ".png" appended to its name.
    entry("Save picture as PNG...")->trigger();
    QVERIFY(QFileInfo(path + ".png").size() > 0);
    // A path in a directory that does not exist makes the PDF export fail.
    m_window->saveFileDialog = [&](QWidget*, QString const&, QString const&, QString const&) {
        return m_settingsDir->filePath("missing/iv.pdf");
    };
    m_window->measurerContextMenuRequest(QPoint(5, 5));
    entry("Save picture as PDF...")->trigger();
    QVERIFY2(measurerStatus().startsWith("Status: Can't save picture to " +
                                         m_settingsDir->filePath("missing/iv.pdf")),
             qPrintable(measurerStatus()));
}

void TestSisMeasurer::failedStartStillClosesThePhase()
{
    initialize();
    // Start (49) and stop (50) are left unanswered.
    acknowledge(*m_unit, biasAddress, {48, 24, 20, 22});
    acknowledge(*m_unit, 255, {4, 5});
    m_window->driver()->setTimeOut(20);
    setSweep(0, "0", "1", "1", "1");
    const int mark = m_unit->frameCount();
    startSweep();
    // Five attempts at 49, then the close at 255/5 is still sent; no stop command follows.
    QCOMPARE(commands(m_unit->frames().mid(mark)),
             QStringList({"3/48", "3/24", "3/20", "3/22", "255/4", "3/49", "3/49", "3/49", "3/49",
                          "3/49", "255/5"}));
    QCOMPARE(measurerStatus(), QString("Status: Error at sweep start"));
    QCOMPARE(plot()->graph(0)->dataCount(), 0);
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());
}

void TestSisMeasurer::refusedSweepsSendNothing_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("timeStep");
    QTest::addColumn<QString>("status");
    QTest::newRow("zero step") << "0"
                               << "20"
                               << "Status: Step must not be 0";
    // A step that cannot be parsed counts as zero.
    QTest::newRow("unreadable step") << ""
                                     << "20"
                                     << "Status: Step must not be 0";
    // From 0 to 1, a negative step never reaches Stop.
    QTest::newRow("step away from stop") << "-0.1"
                                         << "20"
                                         << "Status: Step leads away from Stop";
    QTest::newRow("negative time step") << "0.1"
                                        << "-5"
                                        << "Status: Time step must not be negative";
}

void TestSisMeasurer::refusedSweepsSendNothing()
{
    QFETCH(QString, step);
    QFETCH(QString, timeStep);
    QFETCH(QString, status);
    initialize();
    acknowledgeSweep();
    setSweep(0, "0", "1", step, timeStep);
    const int mark = m_unit->frameCount();
    startSweep();
    QCOMPARE(measurerStatus(), status);
    QCOMPARE(m_unit->frameCount(), mark);
    // Validation fails before any graph is added, unlike a failed setup.
    QCOMPARE(plot()->graphCount(), 0);
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());
}

void TestSisMeasurer::expiredWaitsStopAndClose_data()
{
    QTest::addColumn<QString>("silent");
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<QString>("status");
    // Without an announcement reply, 49 is never sent, but the module is stopped and the close
    // still goes out.
    QTest::newRow("announcement") << "255/4" << QStringList({"255/4", "3/50", "255/5"})
                                  << "Status: No answer to the sweep announcement";
    // Without an end frame the window stops the module itself, then closes.
    QTest::newRow("end frame") << "end" << QStringList({"255/4", "3/49", "3/50", "255/5"})
                               << "Status: Sweep did not end in time, 2 points";
    // An unanswered close still ends with a stop command after it.
    QTest::newRow("close") << "255/5" << QStringList({"255/4", "3/49", "255/5", "3/50"})
                           << "Status: Sweep done, 2 points; no answer to the sweep close";
}

void TestSisMeasurer::expiredWaitsStopAndClose()
{
    QFETCH(QString, silent);
    QFETCH(QStringList, tail);
    QFETCH(QString, status);
    initialize();
    acknowledge(*m_unit, biasAddress, {48, 24, 20, 22, 49, 50});
    // The row's silent reply is the one left unqueued.
    if (silent != "255/4")
        acknowledge(*m_unit, 255, {4});
    if (silent != "255/5")
        acknowledge(*m_unit, 255, {5});
    QList<QByteArray> stream{point(0, 0), point(1e-4f, 1e-6f)};
    if (silent != "end")
        stream << endFrame();
    streamOnStart(stream, 5);

    // Three points 10 ms apart: the end frame is due within 30 ms.
    setSweep(0, "0", "0.2", "0.1", "10");
    const int mark = m_unit->frameCount();
    QElapsedTimer clock;
    clock.start();
    startSweep();
    const qint64 took = clock.elapsed();

    QStringList sent = commands(m_unit->frames().mid(mark));
    // The first four frames are setup (48, 24, 20, 22), so the tail starts with the announcement.
    QCOMPARE(sent.mid(4), tail);
    QCOMPARE(measurerStatus(), status);
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());
    QVERIFY(widget<QListWidget>("lwActions")->isEnabled());
    // Three points at 10 ms need an end wait of at least 30 + 3000 = 3030 ms (see
    // sweepPlanCountsPoints), which fits within 3100.
    QVERIFY2(took < 500 + 3100 + 2 * MainWindow::announceWaitMs, qPrintable(QString::number(took)));
    // Detached on every path.
    const int points = plot()->graph(0)->dataCount();
    m_unit->send(point(1, 1));
    QTest::qWait(50);
    QCOMPARE(plot()->graph(0)->dataCount(), points);
}

void TestSisMeasurer::prepareSlowSweep()
{
    initialize();
    acknowledgeSweep();
    QList<QByteArray> stream;
    // Forty points 100 ms apart keep the sweep running for about four seconds.
    for (int i = 0; i < 40; ++i)
        stream << point(i * 1e-4f, i * 1e-6f);
    streamOnStart(stream, 100);
    // U mode from 0 to 4 mV in 0.1 mV steps, 100 ms per point.
    setSweep(0, "0", "4", "0.1", "100");
}

void TestSisMeasurer::stopEndsARunningSweep()
{
    prepareSlowSweep();
    QElapsedTimer clock;
    qint64 stoppedAt = -1;
    // Fires while startSweep()'s click is inside the sweep wait.
    QTimer::singleShot(800, this, [&] {
        QVERIFY(m_window->sweepRunning());
        stoppedAt = clock.elapsed();
        widget<QPushButton>("pbStop")->click();
    });
    const int mark = m_unit->frameCount();
    clock.start();
    startSweep();
    QVERIFY(stoppedAt > 0);
    QVERIFY2(clock.elapsed() - stoppedAt < 400, "the window leaves its wait at once");
    // Stop ends with start, stop command and close, in that order.
    QVERIFY(commands(m_unit->frames().mid(mark)).join(' ').endsWith("3/49 3/50 255/5"));
    QVERIFY(measurerStatus().startsWith("Status: Sweep stopped, "));
    QVERIFY(plot()->graph(0)->dataCount() > 0);
    QVERIFY(widget<QPushButton>("pbStart")->isEnabled());
}

void TestSisMeasurer::closingDuringSweepStopsTheModule()
{
    prepareSlowSweep();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    bool closed = true;
    // Asked 800 ms in, during the sweep; close() returns false and the window hides only after the
    // sweep unwinds.
    QTimer::singleShot(800, this, [&] { closed = m_window->close(); });
    const int mark = m_unit->frameCount();
    startSweep();
    QVERIFY2(!closed, "the close waits until the sweep has unwound");
    QVERIFY(commands(m_unit->frames().mid(mark)).join(' ').endsWith("3/49 3/50 255/5"));
    QTRY_VERIFY(!m_window->isVisible());
    // Nothing talks to the module any more.
    const int after = m_unit->frameCount();
    // Row 1 would normally read at once; after closing, no frame is sent.
    widget<QListWidget>("lwActions")->setCurrentRow(1);
    QTest::qWait(100);
    QCOMPARE(m_unit->frameCount(), after);
}

void TestSisMeasurer::clearIsNotOfferedDuringSweep()
{
    initialize();
    acknowledgeSweep();
    QList<QByteArray> stream;
    for (int i = 0; i < 6; ++i)
        stream << point(i * 1e-4f, i * 1e-6f);
    stream << endFrame();
    streamOnStart(stream, 60);
    setSweep(0, "0", "0.5", "0.1", "60");
    bool clearEnabled = true;
    // At 700 ms the sweep is still running: the 500 ms settle plus six points at 60 ms.
    QTimer::singleShot(700, this, [&] {
        m_window->measurerContextMenuRequest(QPoint(20, 20));
        auto* menu = m_window->findChild<QMenu*>("measurerMenu");
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(menu->actions().at(0)->text(), QString("Clear"));
        QCOMPARE(menu->actions().at(1)->text(), QString("Save data"));
        QCOMPARE(menu->actions().at(2)->text(), QString("Save picture as PNG..."));
        clearEnabled = menu->actions().at(0)->isEnabled();
        // Neither the disabled action nor a direct deleteMeasureData() call may clear the graph
        // during the sweep.
        menu->actions().at(0)->trigger();
        m_window->deleteMeasureData();
        menu->close();
    });
    startSweep();
    QVERIFY(!clearEnabled);
    QCOMPARE(plot()->graphCount(), 1);
    QCOMPARE(plot()->graph(0)->dataCount(), 6);

    m_window->measurerContextMenuRequest(QPoint(20, 20));
    QMenu* menu = nullptr;
    // Earlier menus may still be children, so the visible one is picked.
    for (QMenu* m : m_window->findChildren<QMenu*>("measurerMenu"))
        if (m->isVisible())
            menu = m;
    QVERIFY(menu);
    QVERIFY(menu->actions().at(0)->isEnabled());
    menu->actions().at(0)->trigger();
    // Clear after the sweep removes every graph.
    QCOMPARE(plot()->graphCount(), 0);
}

void TestSisMeasurer::savingKeepsOldFileOnFailure()
{
    makeWindow();
    plot()->addGraph()->addData(1e-3, 2e-6);
    QString target;
    m_window->saveFileDialog = [&](QWidget*, QString const&, QString const&, QString const&) {
        return target;
    };

    // Cancelled: nothing stored, nothing written.
    target.clear();
    // An empty path from the dialog means cancelled.
    m_window->saveData();
    QVERIFY(!QSettings("Velmora", "Photoquell").contains("LastFileName"));

    // The temporary file next to a name of the longest length cannot be made, so
    // the save fails with the old file in place.
    const QString longName = m_settingsDir->filePath(QString(255, QLatin1Char('d')));
    {
        QFile old(longName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old data");
    }
    target = longName;
    m_window->saveData();
    QVERIFY2(measurerStatus().startsWith("Status: Can't save "), qPrintable(measurerStatus()));
    QFile old(longName);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old data"));
    // The name is stored even though this save failed.
    QCOMPARE(QSettings("Velmora", "Photoquell").value("LastFileName").toString(), longName);

    target = m_settingsDir->filePath("no/such/dir/iv.txt");
    m_window->saveData();
    QVERIFY(measurerStatus().startsWith("Status: Can't save "));

    target = m_settingsDir->filePath("iv.txt");
    m_window->saveData();
    QCOMPARE(measurerStatus(), "Status: Saved " + target);
    QVERIFY(QFile::exists(target));
}

void TestSisMeasurer::dataTextFormat()
{
    QCustomPlot figure;
    QCPGraph* first = figure.addGraph();
    first->addData(3e-3, 1e-4);
    first->addData(-1e-3, -2.5e-6);
    // Points are added out of order, and the graph in between is empty.
    first->addData(1e-3, 1.234567e-5);
    figure.addGraph();
    QCPGraph* third = figure.addGraph();
    third->addData(0.5, 1e-7);
    third->addData(0.5, 2e-7);

    // Each graph is listed sorted by X under its own heading, including the empty one.
    QCOMPARE(ivDataText(ivCurves(&figure)), QByteArray("X\tY\r\n; X == U (mV)\r\n; Y == I (V)\r\n"
                                                       "Graph 0\r\n"
                                                       "-0.001\t-2.5e-06\r\n"
                                                       "0.001\t1.23457e-05\r\n"
                                                       "0.003\t0.0001\r\n"
                                                       "Graph 1\r\n"
                                                       "Graph 2\r\n"
                                                       "0.5\t1e-07\r\n"
                                                       "0.5\t2e-07\r\n"));
}

void TestSisMeasurer::sweepPlanCountsPoints_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("timeStep");
    QTest::addColumn<double>("points");
    QTest::addColumn<quint32>("sentTimeStep");
    // (5 - 0) / 0.1 + 1 = 51 points.
    QTest::newRow("up by a tenth") << 0 << "0"
                                   << "5"
                                   << "0.1"
                                   << "20" << 51.0 << 20u;
    QTest::newRow("down by a tenth") << 0 << "5"
                                     << "0"
                                     << "-0.1"
                                     << "2" << 51.0 << 2u;
    // Start equal to stop gives a single point, and a time step of 0 is sent as 0.
    QTest::newRow("one point") << 1 << "7"
                               << "7"
                               << "1"
                               << "0" << 1.0 << 0u;
    // floor(10 / 3) + 1 = 4 points (0, 3, 6, 9); a time step of "2.9" becomes 2.
    QTest::newRow("fraction truncated") << 1 << "0"
                                        << "10"
                                        << "3"
                                        << "2.9" << 4.0 << 2u;
}

void TestSisMeasurer::sweepPlanCountsPoints()
{
    QFETCH(int, type);
    QFETCH(QString, start);
    QFETCH(QString, stop);
    QFETCH(QString, step);
    QFETCH(QString, timeStep);
    QFETCH(double, points);
    QFETCH(quint32, sentTimeStep);
    SweepPlan plan;
    QString error;
    QVERIFY(planSweep(type, start, stop, step, timeStep, &plan, &error));
    QCOMPARE(plan.points, points);
    QCOMPARE(plan.params.timeStep, sentTimeStep);
    // Even a time step of 0 leaves the module time for its points.
    QVERIFY(sweepEndWaitMs(plan) >= plan.points * qMax<quint32>(sentTimeStep, 1) + 3000);
}

void TestSisMeasurer::simulatedJunctionShowsTheGap_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("step");
    QTest::newRow("voltage sweep") << 0 << "5"
                                   << "0.1";
    QTest::newRow("current sweep") << 1 << "250"
                                   << "5";
}

void TestSisMeasurer::simulatedJunctionShowsTheGap()
{
    QFETCH(int, type);
    QFETCH(QString, stop);
    QFETCH(QString, step);
    // Talks to the simulator's real server instead of the fake unit.
    std::unique_ptr<SimUnit> simulator = startSimulator();
    QVERIFY(simulator);
    makeWindow();
    // Overrides the fake unit's port that makeWindow() set.
    m_window->setUnitPort(simulator->server()->serverPort());
    widget<QSpinBox>("sbDeviceAddress")->setValue(biasAddress);
    widget<QPushButton>("pbInitialize")->click();
    // An enabled sweep page shows that the simulator identified itself as the bias source.
    QVERIFY(widget<QListWidget>("lwActions")->item(2)->flags() & Qt::ItemIsEnabled);

    // Both rows make 51 points: 0 to 5 mV in 0.1 mV steps, or 0 to 250 uA in 5 uA steps.
    setSweep(type, "0", stop, step, "2");
    startSweep();
    QCOMPARE(measurerStatus(), QString("Status: Sweep done, 51 points"));
    QCOMPARE(plot()->graph(0)->dataCount(), 51);

    // Below the 2.8 mV gap only leakage flows; above it the 20 ohm branch.
    double below = 0;
    double above = 0;
    for (auto it = plot()->graph(0)->data()->constBegin();
         it != plot()->graph(0)->data()->constEnd(); ++it) {
        // Keys are volts, so this band is 0.5 to 2.4 mV; the largest I/U there must stay below
        // 1/200 S, meaning more than 200 ohm.
        if (it->key > 0.5e-3 && it->key < 2.4e-3)
            below = qMax(below, it->value / it->key);
        // Above 3.2 mV the ratio must exceed 1/40 S, meaning less than 40 ohm.
        if (it->key > 3.2e-3)
            above = qMax(above, it->value / it->key);
    }
    QVERIFY2(below > 0 && below < 1.0 / 200, qPrintable(QString::number(below)));
    QVERIFY2(above > 1.0 / 40, qPrintable(QString::number(above)));
}

QTEST_MAIN(TestSisMeasurer)
#include "tst_sismeasurer.moc"

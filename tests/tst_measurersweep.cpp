// The measurer's sweep: set-points, end and trigger tests, cancellation, and the
// data file, against a scripted module on 127.0.0.1.
#include "measurertestsupport.h"
#include "sweepdatafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcustomplot.h>

#include <limits>

namespace {

// Values are combo-box indices for cbType. setPointsAndEnd expects a Bias sweep to send its
// set-points with command 0x12 and a CmpRef sweep with command 0x20.
enum SweepType
{
    Bias = 0,
    CmpRef = 1
};

// Copies graph number graph of the plot as (key, value) pairs. It returns an empty vector when
// that graph does not exist, for example after the graphs were cleared or when no sweep has run.
QVector<QPointF> points(MeasurerBench const& bench, int graph)
{
    QVector<QPointF> out;
    QCustomPlot* plot = bench.widget<QCustomPlot>("wMeasurerPlot");
    if (graph >= plot->graphCount())
        return out;
    auto const data = plot->graph(graph)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        out.append(QPointF(it->key, it->value));
    return out;
}

// Decodes the float payload of every frame the module received with this command and multiplies it
// by scale. The bias set-point travels in amperes, so a scale of 1e6 gives back the microamps
// typed into the spin boxes: 3e-6f times 1e6 is 3.
QList<double> setPoints(MeasurerBench const& bench, quint8 command, double scale)
{
    QList<double> out;
    for (FakeFrame const& frame : bench.module->received(command))
        out.append(double(payloadFloat(frame.payload)) * scale);
    return out;
}

// Page 3 is shown before any control is set. The trigger defaults to 10, which the tests below use
// whenever they are not testing the trigger.
void configure(MeasurerBench& bench, int type, double start, double stop, double step,
               double trigger = 10)
{
    bench.showPage(3);
    bench.widget<QComboBox>("cbType")->setCurrentIndex(type);
    bench.spin<QDoubleSpinBox>("sbStart")->setValue(start);
    bench.spin<QDoubleSpinBox>("sbStop")->setValue(stop);
    bench.spin<QDoubleSpinBox>("sbStep")->setValue(step);
    bench.spin<QDoubleSpinBox>("sbTrigger")->setValue(trigger);
}

// Returns true as soon as no sweep runs, which is also immediate for a refused sweep. It returns
// false only if the sweep is still running after 10 s.
bool runSweep(MeasurerBench& bench)
{
    bench.widget<QAbstractButton>("pbStart")->click();
    return QTest::qWaitFor([&] { return !bench.window->isSweepRunning(); }, 10000);
}

// Gives the float's bytes in host memory order as hex, to match the payload text that describe()
// prints for a set-point frame.
QString floatHex(float value)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<char const*>(&value), sizeof value).toHex());
}

// True only if all six sweep controls and the page container are enabled. The tests use it to
// check that the interface is unlocked after a sweep ends, whatever the reason.
bool sweepControlsEnabled(MeasurerBench const& bench)
{
    for (char const* name : {"sbStart", "sbStop", "sbStep", "sbTrigger", "cbType", "pbStart"})
        if (!bench.widget<QWidget>(name)->isEnabled())
            return false;
    return bench.pages()->isEnabled();
}

} // namespace

class TestMeasurerSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        MeasurerBench::isolateSettings(m_settings);
    }
    // The time constant and counts are set before initialize(). With 50 counts and 0.01 s, every
    // plotted Y is 50 / 0.01 = 5000, and the timer period is 2 × 10 ms = 20 ms.
    void init()
    {
        MeasurerBench::clearSettings();
        m_bench = std::make_unique<MeasurerBench>();
        m_bench->module->params.timeConst = 0.01f;
        m_bench->module->counts = 50;
        m_bench->initialize();
        QCOMPARE(m_bench->window->moduleKind(), 0);
    }
    void cleanup() { m_bench.reset(); }

    void setPointsAndEnd_data();
    void setPointsAndEnd();
    void startSequenceAndPeriod_data();
    void startSequenceAndPeriod();
    void triggerEndsBeforeThePoint();
    void biasAbscissaIsTheMeasuredCurrent();
    void stopDuringSettlingCancelsTheStart();
    void stopDuringTickWaitDoesNotRearm();
    void clearDuringSweep();
    void windowDeletedWhileSweepWaits_data();
    void windowDeletedWhileSweepWaits();
    void unusableTimeConstantRefused_data();
    void unusableTimeConstantRefused();
    void failedReadStopsTheSweep();
    void savedFileOfTwoSweeps();
    void saveFailureIsReported();

private:
    QTemporaryDir m_settings;
    std::unique_ptr<MeasurerBench> m_bench;
};

void TestMeasurerSweep::setPointsAndEnd_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("stop");
    QTest::addColumn<double>("step");
    QTest::addColumn<QList<double>>("expected");
    // Expected X values. The 0.1 steps must land exactly on the stop value, 2 or 0.3, and must not
    // stop one step short. If start is above stop, no point is measured.
    QTest::newRow("bias by 0.5") << int(Bias) << 1.0 << 2.0 << 0.5 << QList<double>{1, 1.5, 2};
    QList<double> tenths;
    for (int i = 0; i <= 10; ++i)
        tenths << 1 + i * 0.1;
    QTest::newRow("bias by 0.1 reaches 2") << int(Bias) << 1.0 << 2.0 << 0.1 << tenths;
    QTest::newRow("cmp by 0.1 reaches 0.3")
        << int(CmpRef) << 0.0 << 0.3 << 0.1 << QList<double>{0, 0.1, 0.2, 0.3};
    QTest::newRow("start above stop") << int(Bias) << 2.0 << 1.0 << 0.5 << QList<double>{};
}

void TestMeasurerSweep::setPointsAndEnd()
{
    QFETCH(int, type);
    QFETCH(double, start);
    QFETCH(double, stop);
    QFETCH(double, step);
    QFETCH(QList<double>, expected);
    MeasurerBench& bench = *m_bench;
    configure(bench, type, start, stop, step);
    QVERIFY(runSweep(bench));

    // The first set-point goes out before the settling wait, then once per point.
    quint8 const command = type == Bias ? 0x12 : 0x20;
    // Only bias set-points are scaled back to microamps; CmpRef values are compared as sent.
    QList<double> const sent = setPoints(bench, command, type == Bias ? 1e6 : 1);
    QCOMPARE(sent.size(), expected.size() + 1);
    // Index i+1 skips the set-point that goes out before settling. For "start above stop" only
    // that one frame is sent, so sent.size() is 1.
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(qAbs(sent.at(i + 1) - expected.at(i)) < 1e-5, qPrintable(QString::number(i)));
    QVector<QPointF> const measured = points(bench, 0);
    QCOMPARE(measured.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // With no hook, the fake module reports the current that was set, so X equals the
        // set-point.
        QVERIFY(qAbs(measured.at(i).x() - expected.at(i)) < 1e-5);
        QVERIFY(qAbs(measured.at(i).y() - 5000) < 1e-2);
    }
    QVERIFY(sweepControlsEnabled(bench));
    QVERIFY(!bench.window->timer()->isActive());
    // The status shows the last point in 'g' format with 6 digits; with no point it is not
    // checked.
    if (!expected.isEmpty())
        QCOMPARE(bench.text("lbMeasurerStatus"), QStringLiteral("Status: X = %1; Y = %2")
                                                     .arg(measured.last().x(), 0, 'g', 6)
                                                     .arg(measured.last().y(), 0, 'g', 6));
}

void TestMeasurerSweep::startSequenceAndPeriod_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<float>("timeConst");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("statusBefore");
    QTest::addColumn<int>("statusWritten");
    // The expected period is twice the time constant in milliseconds: 0.1 s gives 200 and 0.05 s
    // gives 100. statusWritten is the byte expected in the 0x16 write when the module starts from
    // statusBefore.
    QTest::newRow("M0") << "LC4SDM0" << 0.1f << 200 << 0x42 << 0x7C;
    QTest::newRow("M1 keeps HF") << "LC4SDM1" << 0.05f << 100 << 0x08 << 0x3C;
}

void TestMeasurerSweep::startSequenceAndPeriod()
{
    QFETCH(QString, type);
    QFETCH(float, timeConst);
    QFETCH(int, period);
    QFETCH(int, statusBefore);
    QFETCH(int, statusWritten);
    // Builds a bench for the module type of this row rather than the shared one, so timeConst must
    // be set before initialize().
    MeasurerBench bench(type);
    bench.module->params.timeConst = timeConst;
    bench.initialize();
    bench.window->settlingMs = 2000;
    bench.module->status = quint8(statusBefore);
    // Start equals stop, so there is one point and the set-point 0x12 appears twice: before
    // settling and for the point.
    configure(bench, Bias, 3, 3, 1);

    // Frames from initialization are counted here so that only the sweep's frames are compared
    // below.
    int const before = bench.module->unit.frameCount();
    QElapsedTimer clock;
    clock.start();
    bench.widget<QAbstractButton>("pbStart")->click();
    // The timer settles first, then carries the two counter periods of each point.
    QTRY_COMPARE_WITH_TIMEOUT(bench.window->timer()->interval(), period, 5000);
    // Checking at least 2000 ms proves that the period was set only after the settling wait.
    QVERIFY(clock.elapsed() >= 2000);
    QVERIFY(bench.window->isSweepRunning());
    QVERIFY(!bench.pages()->isEnabled());
    QVERIFY(bench.widget<QWidget>("pbStop")->isEnabled());
    QCOMPARE(bench.window->timer()->interval(), period);
    QVERIFY(bench.window->timer()->isActive());
    QTRY_VERIFY(!bench.window->isSweepRunning());

    // Short, first set-point, settle, release, parameters, status, then the points.
    QStringList order;
    // describe() text loses its first three characters so the comparison starts at the command
    // byte.
    for (FakeFrame const& frame : bench.module->unit.frames().mid(before))
        order << describe(frame).mid(3);
    QString const setPoint = "12 [" + floatHex(3e-6f) + "]";
    // The status byte is printed as two lowercase hex digits, so 0x7C is expected as "16 [7c]".
    QString const written = QString("16 [%1]").arg(statusWritten, 2, 16, QLatin1Char('0'));
    QCOMPARE(order, (QStringList{"17 [01]", setPoint, "17 [00]", "1d []", "15 []", written,
                                 setPoint, "10 []"}));
}

void TestMeasurerSweep::triggerEndsBeforeThePoint()
{
    MeasurerBench& bench = *m_bench;
    // The voltage jumps to 0.5 once the current is above 2.2 µA. Points 1, 1.5 and 2 are plotted;
    // at 2.5 the fourth read exceeds the 0.1 trigger and the sweep ends without that point.
    bench.module->beforeData = [](FakeSspd& m) { m.voltage = m.current > 2.2e-6f ? 0.5f : 1e-3f; };
    configure(bench, Bias, 1, 5, 0.5, 0.1);
    QVERIFY(runSweep(bench));
    QCOMPARE(points(bench, 0).size(), 3);
    QCOMPARE(bench.module->count(0x10), 4);
    QVERIFY(sweepControlsEnabled(bench));
}

void TestMeasurerSweep::biasAbscissaIsTheMeasuredCurrent()
{
    MeasurerBench& bench = *m_bench;
    // The module lowers each set current by 0.02 µA, so setting 3 plots X = 2.98: the abscissa
    // comes from the reading, not from the set-point.
    bench.module->afterCurrentSet = [](FakeSspd& m) { m.current -= 0.02e-6f; };
    configure(bench, Bias, 3, 3, 0.5);
    QVERIFY(runSweep(bench));
    QVector<QPointF> const measured = points(bench, 0);
    QCOMPARE(measured.size(), 1);
    QVERIFY(qAbs(measured.first().x() - 2.98) < 1e-5);
}

void TestMeasurerSweep::stopDuringSettlingCancelsTheStart()
{
    MeasurerBench& bench = *m_bench;
    bench.window->settlingMs = 1000;
    configure(bench, Bias, 1, 5, 1);
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(100, [&] { bench.widget<QAbstractButton>("pbStop")->click(); });
    bench.widget<QAbstractButton>("pbStart")->click();
    QTRY_VERIFY(!bench.window->isSweepRunning());
    // Ending well before the 1000 ms settling time proves that Stop cut the wait short.
    QVERIFY(clock.elapsed() < 900);
    QVERIFY(sweepControlsEnabled(bench));
    // The extra wait shows that no pending settling timer fires later and starts the points.
    QTest::qWait(100);
    QVERIFY(!bench.window->timer()->isActive());
    // Only the first set-point went out; the detector stays shorted as Stop found it.
    QCOMPARE(bench.module->count(0x12), 1);
    QCOMPARE(bench.module->count(0x17), 1);
    QCOMPARE(bench.module->count(0x10), 0);
    QCOMPARE(points(bench, 0).size(), 0);
}

void TestMeasurerSweep::stopDuringTickWaitDoesNotRearm()
{
    MeasurerBench& bench = *m_bench;
    // Each read reply takes 200 ms, and Stop is clicked 50 ms into the first read, while its reply
    // is still pending.
    bench.module->delayMs[0x10] = 200;
    bench.module->beforeData = [&bench](FakeSspd&) {
        QTimer::singleShot(50, [&bench] { bench.widget<QAbstractButton>("pbStop")->click(); });
    };
    configure(bench, Bias, 0, 10, 1);
    bench.widget<QAbstractButton>("pbStart")->click();
    QTRY_COMPARE(bench.module->count(0x10), 1);
    // Waits for the pending exchange to finish, so the checks below see what happens after the
    // late reply arrives.
    QTRY_VERIFY(!bench.window->isBusy());
    QTest::qWait(100);
    QVERIFY(!bench.window->timer()->isActive());
    // Two set-points went out, one before settling and one for point 0; the reply of the stopped
    // read adds no point and does not restart the timer.
    QCOMPARE(bench.module->count(0x12), 2);
    QCOMPARE(points(bench, 0).size(), 0);
    QVERIFY(sweepControlsEnabled(bench));
}

void TestMeasurerSweep::windowDeletedWhileSweepWaits_data()
{
    QTest::addColumn<bool>("inDataRead");
    QTest::newRow("settling") << false;
    QTest::newRow("data read") << true;
}

void TestMeasurerSweep::windowDeletedWhileSweepWaits()
{
    QFETCH(bool, inDataRead);
    MeasurerBench& bench = *m_bench;
    // The window is destroyed 50 ms later from the event loop, not from inside the call that
    // schedules it.
    auto const deleteSoon = [&bench] {
        QTimer::singleShot(50, [&bench] { bench.window.reset(); });
    };
    if (inDataRead) {
        // For the read case, the reply is delayed 200 ms so the window dies while the read is
        // pending. For the settling case, the 500 ms settling wait is still running at 50 ms.
        bench.module->delayMs[0x10] = 200;
        bench.module->beforeData = [deleteSoon](FakeSspd&) { deleteSoon(); };
    } else {
        bench.window->settlingMs = 500;
    }
    configure(bench, Bias, 0, 10, 1);
    bench.widget<QAbstractButton>("pbStart")->click();
    if (!inDataRead)
        deleteSoon();
    QTRY_VERIFY(!bench.window);
    // The sweep went with its window: nothing more reaches the module.
    QTest::qWait(100);
    // After a 100 ms grace period the frame count must not change for 300 ms, so no timer or late
    // reply of the deleted window reaches the module.
    int const frames = bench.module->unit.frameCount();
    QTest::qWait(300);
    QCOMPARE(bench.module->unit.frameCount(), frames);
}

void TestMeasurerSweep::clearDuringSweep()
{
    MeasurerBench& bench = *m_bench;
    bench.module->delayMs[0x10] = 50;
    int reads = 0;
    // On the first read, Clear is disabled but Save data is enabled in the menu. On the second
    // read, deleteMeasureData is queued and runs during the 50 ms reply delay.
    bench.module->beforeData = [&](FakeSspd&) {
        if (++reads == 1) {
            bench.window->measurerContextMenuRequest(QPoint(5, 5));
            QAction* clear = bench.menuEntry("Clear");
            QVERIFY(clear && !clear->isEnabled());
            QVERIFY(bench.menuEntry("Save data")->isEnabled());
        } else if (reads == 2) {
            // Called anyway (not through the menu) while the tick waits.
            QTimer::singleShot(0, bench.window.get(), &MainWindow::deleteMeasureData);
        }
    };
    configure(bench, Bias, 0, 10, 1);
    QVERIFY(runSweep(bench));
    // Clearing removed every graph and ended the sweep, and no third read followed.
    QCOMPARE(bench.widget<QCustomPlot>("wMeasurerPlot")->graphCount(), 0);
    QCOMPARE(bench.text("lbMeasurerStatus"),
             QStringLiteral("Status: Sweep stopped: its data were cleared"));
    QTest::qWait(100);
    QCOMPARE(reads, 2);
    QVERIFY(sweepControlsEnabled(bench));

    // Without graphs there is no menu; a new sweep starts a new graph.
    int const menus = bench.window->findChildren<QMenu*>().size();
    bench.window->measurerContextMenuRequest(QPoint(5, 5));
    QCOMPARE(bench.window->findChildren<QMenu*>().size(), menus);
    // A one-point sweep after the clear plots into graph 0 again.
    configure(bench, Bias, 1, 1, 1);
    QVERIFY(runSweep(bench));
    QCOMPARE(points(bench, 0).size(), 1);
}

void TestMeasurerSweep::unusableTimeConstantRefused_data()
{
    QTest::addColumn<float>("timeConst");
    QTest::newRow("zero") << 0.0f;
    QTest::newRow("negative") << -1.0f;
    // 1e-4 s gives a period of 2 × 0.1 ms = 0.2 ms, which is under a millisecond per point.
    QTest::newRow("below a millisecond per point") << 1e-4f;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity();
}

void TestMeasurerSweep::unusableTimeConstantRefused()
{
    QFETCH(float, timeConst);
    MeasurerBench& bench = *m_bench;
    bench.module->params.timeConst = timeConst;
    configure(bench, Bias, 1, 2, 0.5);
    // A refused sweep never runs, so runSweep returns at once and no data read (0x10) is sent.
    QVERIFY(runSweep(bench));
    QVERIFY(
        bench.text("lbMeasurerStatus").startsWith("Status: Sweep refused: counter time constant"));
    QVERIFY(!bench.window->timer()->isActive());
    QCOMPARE(bench.module->count(0x10), 0);
    QVERIFY(sweepControlsEnabled(bench));
}

void TestMeasurerSweep::failedReadStopsTheSweep()
{
    MeasurerBench& bench = *m_bench;
    // With a 20 ms driver time-out and a module that never answers 0x10, the reads fail. Five 0x10
    // frames are still expected to reach the module, and no point is plotted.
    bench.window->driver()->setTimeOut(20);
    bench.module->silent.insert(0x10);
    configure(bench, Bias, 1, 5, 1);
    QVERIFY(runSweep(bench));
    QCOMPARE(bench.text("lbMeasurerStatus"),
             QStringLiteral("Status: Error at reading data; sweep stopped"));
    QCOMPARE(points(bench, 0).size(), 0);
    QCOMPARE(bench.module->count(0x10), 5);
}

void TestMeasurerSweep::savedFileOfTwoSweeps()
{
    MeasurerBench& bench = *m_bench;
    // One count value is consumed per read: three CmpRef points (0.1, 0.15, 0.2) and two bias
    // points (5.1, 5.2) use all five. Each Y is counts / 0.01, so 1.25 gives 125.
    QList<float> counts{1.25f, 12000, 3.33333e-7f, 1.2f, 1.335f};
    bench.module->beforeData = [&](FakeSspd& m) { m.counts = counts.takeFirst(); };
    // Measured currents fall while the set-points rise: the file sorts by X.
    bench.module->afterCurrentSet = [](FakeSspd& m) { m.current = 1e-5f - m.current; };
    configure(bench, CmpRef, 0.1, 0.2, 0.05);
    QVERIFY(runSweep(bench));
    configure(bench, Bias, 5.1, 5.2, 0.1);
    QVERIFY(runSweep(bench));
    QVERIFY(counts.isEmpty());

    QTemporaryDir dir;
    QString const file = dir.filePath("sweeps.txt");
    bench.window->measurerContextMenuRequest(QPoint(5, 5));
    bench.fileToChoose = file;
    bench.menuEntry("Save data")->trigger();
    // The dialog is recorded as title|proposed path|filter; the first save proposes untitled.txt.
    QCOMPARE(bench.dialogs, QStringList{"Save data...|/untitled.txt|data (*.txt)"});

    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(),
             QByteArray("X\tY\r\n"
                        ";In case Current_vs_Count trace it mean X == I (uA)\r\n"
                        ";In case CmpLevel_vs_Count trace it mean X == U_cmp (V)\r\n"
                        "Graph 0\r\n"
                        "0.1\t125\r\n"
                        "0.15\t1.2e+06\r\n"
                        "0.2\t3.33333e-05\r\n"
                        "Graph 1\r\n"
                        "4.8\t133.5\r\n"
                        "4.9\t120\r\n"));

    // The next save proposes the last name; a cancelled one writes nothing.
    bench.fileToChoose.clear();
    // An empty fileToChoose stands for a cancelled dialog: the last saved name is proposed and the
    // file size stays the same.
    bench.window->saveData();
    QCOMPARE(bench.dialogs.last(), "Save data...|" + file + "|data (*.txt)");
    QCOMPARE(QFileInfo(file).size(), saved.size());
}

void TestMeasurerSweep::saveFailureIsReported()
{
    MeasurerBench& bench = *m_bench;
    configure(bench, Bias, 1, 1, 1);
    QVERIFY(runSweep(bench));
    QTemporaryDir dir;
    QString const existing = dir.filePath("kept.txt");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    // A path in a directory that does not exist and a path that is itself a directory must each
    // give exactly one warning that names the target.
    for (QString const& target : {dir.filePath("missing/data.txt"), dir.path()}) {
        bench.warnings.clear();
        bench.fileToChoose = target;
        bench.window->saveData();
        QCOMPARE(bench.warnings.size(), 1);
        QVERIFY(bench.warnings.first().startsWith("Warning|Can't save data to " + target));
    }
    // The directory used as a target must still be there after the failed save.
    QVERIFY(QFileInfo(dir.path()).isDir());

    bench.fileToChoose = existing;
    bench.warnings.clear();
    bench.window->saveData();
    // Overwriting an existing file succeeds, and only kept.txt remains in the directory.
    QVERIFY(bench.warnings.isEmpty());
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("X\tY\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.txt"});
}

QTEST_MAIN(TestMeasurerSweep)
#include "tst_measurersweep.moc"

// lc-ctl's IV sweep against the IV window's and the library's own on the same
// simulated bias source: the same frames in the same order, the same data file
// byte for byte, and the same points as CSV.
#include "ctltestsupport.h"
#include "drivenmodule.h"
#include "ivdatafile.h"
#include "ivsweep.h"
#include "mainwindow.h"
#include "sisbiassourcedriverm0.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

class TestCtlSweepIv : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Settings live in a temporary directory, so neither the window nor the library reads or
        // writes the user's own; isValid() fails if that directory could not be made.
        QVERIFY(m_settings.isValid());
        // Native-format, user-scope QSettings of this process now resolve under the temporary
        // directory.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QLoggingCategory::setFilterRules(QStringLiteral("lc.*.debug=false"));
        // One simulator serves both rows and every run in them, so each run first marks the log
        // size and reads only the frames after it.
        QVERIFY(m_simulator.start());
    }
    void fileEqualsTheWindows_data();
    void fileEqualsTheWindows();

private:
    QTemporaryDir m_settings;
    CtlSimulator m_simulator;
};

void TestCtlSweepIv::fileEqualsTheWindows_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("points");
    // Each row gives the window's sweep-type index, the matching lc-ctl option, start:stop:step
    // and the points expected: 0 to 5 by 0.25 gives 5 / 0.25 + 1 = 21, and 0 to 250 by 25 gives
    // 11.
    QTest::newRow("voltage") << 0 << "--voltage"
                             << "0:5:0.25" << 21;
    QTest::newRow("current") << 1 << "--current"
                             << "0:250:25" << 11;
}

void TestCtlSweepIv::fileEqualsTheWindows()
{
    QFETCH(int, type);
    QFETCH(QString, option);
    QFETCH(QString, range);
    QFETCH(int, points);
    QTemporaryDir dir;
    const QString ctlFile = dir.filePath("ctl.txt");
    int mark = m_simulator.log().size();
    const CtlResult sweep = runCtl(unitArguments(
        m_simulator, {"sweep-iv", "3", option, range, "--time-step", "2", "--output", ctlFile}));
    QCOMPARE(sweep.exitCode, 0);
    // The sweep's first frame is its parameter record, to address 3 with command 48.
    const auto sweepFrames = [&] { return framesFrom(m_simulator.log(), mark, "\x03\x30"); };
    const QStringList ctlFrames = sweepFrames();
    // The same sweep without --output, whose points come back as CSV on standard output and are
    // checked against the file at the end.
    const CtlResult csv =
        runCtl(unitArguments(m_simulator, {"sweep-iv", "3", option, range, "--time-step", "2"}));
    QCOMPARE(csv.exitCode, 0);

    MainWindow window(nullptr, [] { return QStringList{QStringLiteral("127.000.000.001")}; });
    window.setUnitPort(m_simulator.port());
    window.findChild<QSpinBox*>("sbDeviceAddress")->setValue(3);
    window.findChild<QPushButton*>("pbInitialize")->click();
    // "0:5:0.25" splits into the start, stop and step fields that the window and planSweep take as
    // text.
    const QStringList parts = range.split(':');
    window.findChild<QComboBox*>("cbSweepType")->setCurrentIndex(type);
    window.findChild<QLineEdit*>("leStartSweep")->setText(parts.at(0));
    window.findChild<QLineEdit*>("leStopSweep")->setText(parts.at(1));
    window.findChild<QLineEdit*>("leStepSweep")->setText(parts.at(2));
    window.findChild<QLineEdit*>("leTimeStepSweep")->setText("2");
    mark = m_simulator.log().size();
    window.findChild<QPushButton*>("pbStart")->click();
    // Clicking Start returns while the sweep is still running, so frames are read only once it has
    // finished, within 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(!window.sweepRunning(), 20000);
    const QStringList windowFrames = sweepFrames();
    const QString windowFile = dir.filePath("window.txt");
    // Replacing the dialog makes saveData() write straight to window.txt.
    window.saveFileDialog = [&](QWidget*, QString const&, QString const&, QString const&) {
        return windowFile;
    };
    window.saveData();

    QFile ctlBytes(ctlFile);
    QFile windowBytes(windowFile);
    QVERIFY(ctlBytes.open(QIODevice::ReadOnly) && windowBytes.open(QIODevice::ReadOnly));
    const QByteArray expected = windowBytes.readAll();
    QCOMPARE(ctlBytes.readAll(), expected);
    // Every line ends in CRLF: four lines besides one per point, so 25 for the voltage row.
    QCOMPARE(expected.count("\r\n"), 4 + points);

    DrivenModule<SisBiasSourceDriverM0> source(m_simulator.port(), 3);
    IvSweep library(&source.driver, &source.link);
    SweepPlan plan;
    QString error;
    QVERIFY(planSweep(type, parts.at(0), parts.at(1), parts.at(2), "2", &plan, &error));
    // From here sweepFrames() returns the library's own frames.
    mark = m_simulator.log().size();
    QVERIFY(runToEnd(&library, [&] { library.start(plan); }));
    QCOMPARE(library.status(), QString("Sweep done, %1 points").arg(points));
    // The library's points, written by ivDataText, must give the window's file byte for byte.
    QCOMPARE(ivDataText({library.points()}), expected);

    // Parameters, mode, start value, short off, announcement, start, close.
    QCOMPARE(ctlFrames.size(), 7);
    QCOMPARE(windowFrames, ctlFrames);
    QCOMPARE(sweepFrames(), ctlFrames);

    // The CSV has the same points, in the order they came (here ascending already).
    const QStringList rows = QString::fromUtf8(csv.out).split('\n', Qt::SkipEmptyParts);
    // One header row plus one row per point.
    QCOMPARE(rows.size(), 1 + points);
    QCOMPARE(rows.first(), QString("voltage_V,current_A"));
    // Splitting on '\n' leaves each '\r' at the line's end; trimmed() drops it below.
    const QList<QByteArray> lines = expected.split('\n');
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList columns = rows.at(i).split(',');
        const QList<QByteArray> file = lines.at(3 + i).trimmed().split('\t');
        // The file keeps 6 digits of each.
        for (int c = 0; c < 2; ++c) {
            const double value = columns.at(c).toDouble();
            // The tolerance is relative, so a value of 0 in the CSV must be exactly 0 in the file.
            QVERIFY2(qAbs(value - file.at(c).toDouble()) <= qAbs(value) * 1e-5,
                     qPrintable(rows.at(i)));
        }
    }
}

QTEST_MAIN(TestCtlSweepIv)
#include "tst_ctlsweepiv.moc"

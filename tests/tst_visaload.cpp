// Which VISA library the calibration tool loads by the name "visa32": the
// suite's runtime package alone has libvisa32.so.1, and a vendor's libvisa32.so
// placed first on the library path wins over it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestVisaLoad : public QObject
{
    Q_OBJECT

private slots:
    void runtimeSonameAloneThenVendorFirst();

private:
    // The file the probe loaded with this library path; empty when none.
    static QString loaded(QStringList const& path)
    {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), path.join(QLatin1Char(':')));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(LC_VISA_PROBE), QStringList());
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            return QString();
        return QFileInfo(QString::fromLocal8Bit(probe.readAllStandardOutput().trimmed()))
            .absoluteFilePath();
    }
};

void TestVisaLoad::runtimeSonameAloneThenVendorFirst()
{
    QTemporaryDir runtime;
    QTemporaryDir vendor;
    QVERIFY(runtime.isValid() && vendor.isValid());
    QString const soname = runtime.filePath(QStringLiteral("libvisa32.so.1"));
    QVERIFY(QFile::copy(QStringLiteral(LC_VISA_LIBRARY), soname));
    QCOMPARE(loaded({runtime.path()}), soname);

    // A vendor's library goes by the plain name; first on the path, it is taken.
    QString const vendorLibrary = vendor.filePath(QStringLiteral("libvisa32.so"));
    QVERIFY(QFile::copy(QStringLiteral(LC_VISA_LIBRARY), vendorLibrary));
    QCOMPARE(loaded({vendor.path(), runtime.path()}), vendorLibrary);
}

QTEST_GUILESS_MAIN(TestVisaLoad)
#include "tst_visaload.moc"

#ifndef SERVICEPAGE_H
#define SERVICEPAGE_H

#include <QByteArray>
#include <QObject>
#include <QString>

class MeasurerSession;

// The hidden Secret Params page: the module's regulation switch, and a reading
// twice a second that can be recorded into a file.
class ServicePage : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodMs = 500;

    explicit ServicePage(MeasurerSession* session);

    QString recordFileName() const { return m_recordFileName; }

    void readPid();
    void writePid(bool on);
    void readingClicked();
    // The reading tick; it restarts the session's timer when done.
    void updateSecureData();
    void recordingClicked();

private:
    void tick(int generation);
    void record(QByteArray const& line);

    MeasurerSession* m_session;
    QString m_recordFileName;
    int m_ticks = 0;
};

#endif // SERVICEPAGE_H

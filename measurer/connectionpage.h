#ifndef CONNECTIONPAGE_H
#define CONNECTIONPAGE_H

#include "lumicratepicker.h"

#include <QObject>
#include <QPointer>
#include <QString>

class CommonDriver;
class CounterPage;
class MeasurerSession;

// The Initialize page: the unit picker, the device address, and identifying the
// module on a probe driver before the driver of its kind replaces the old one.
class ConnectionPage : public QObject
{
    Q_OBJECT
public:
    ConnectionPage(MeasurerSession* session, CounterPage* counter,
                   LumicratePicker::Discovery discovery);

    LumicratePicker* picker() const { return m_picker; }
    QString tcpAddress() const { return m_tcpAddress; }

    void updateLumicrateList();
    void activated(QString const& text);
    // Queued behind a handler that waits; a second press meanwhile is ignored.
    void initializeClicked();
    // Deletes the probe and the driver: a call waiting on them ends at once.
    void releaseDrivers();

private:
    void initialize(Qt::KeyboardModifiers modifiers);
    void setControlsEnabled(bool enabled);

    MeasurerSession* m_session;
    CounterPage* m_counter;
    LumicratePicker* m_picker;
    QPointer<CommonDriver> m_identifier;
    QString m_tcpAddress;
    bool m_initializeQueued = false;
    bool m_initializing = false;
};

#endif // CONNECTIONPAGE_H

#ifndef IVSWEEP_H
#define IVSWEEP_H

#include "sweep.h"
#include "sweepplan.h"

#include <QMetaObject>
#include <QPointer>

class QTimer;
class SisBiasSourceDriverM0;
class lcIOInterface;

// The IV sweep that the bias source runs by itself: sweep record, mode, start
// value and short switch off, the settling time, the announcement to every
// module, the start, the points as unasked sweep frames until the end frame, and
// the close after every announcement. Every wait for the unit is bounded; a stop
// sends the module's sweep stop before the close. Status texts name each stage.
class IvSweep : public Sweep
{
    Q_OBJECT
public:
    IvSweep(SisBiasSourceDriverM0* driver, lcIOInterface* link, QObject* parent = nullptr);
    ~IvSweep() override;

    // Writes the set-up at once (synchronous calls); the rest follows from the
    // event loop. False when already running.
    bool start(SweepPlan const& plan);
    // Stops the module's sweep; the close still follows. Ignored while closing.
    void stop() override;

    bool isRunning() const override { return m_stage != Stage::Idle; }
    QString status() const { return m_status; }

private:
    enum class Stage
    {
        Idle,
        SettingUp,
        Settling,
        Announcing,
        Starting,
        Running,
        Stopping,
        Closing
    };

    bool writeSetUp();
    void announce();
    void startModuleSweep();
    void close();
    void timedOut();
    void unitLost();
    void frame(quint8 command, quint8 length, quint8 const* data);
    void sendToAll(quint8 command);
    void stopModuleSweep();
    void stopThenClose(End end);
    void setStatus(QString const& text);
    void wait(Stage stage, int ms);
    // Ends with the status as it stands.
    void finish(End end);
    QString stoppedText() const;
    QString lostText() const;

    QPointer<SisBiasSourceDriverM0> m_driver;
    QPointer<lcIOInterface> m_link;
    QTimer* m_timer;
    QMetaObject::Connection m_receiver;
    QMetaObject::Connection m_lostWatch;
    SweepPlan m_plan;
    Stage m_stage = Stage::Idle;
    End m_end = End::Completed;
    bool m_stopRequested = false;
    QString m_status;
};

#endif // IVSWEEP_H

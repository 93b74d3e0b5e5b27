#ifndef COUNTSSWEEP_H
#define COUNTSSWEEP_H

#include "sweep.h"

#include <QPointer>

class CommonDriver;
class ExchangeQueue;
class QTimer;

// The SSPD bias or comparator sweep on a driver of either modification: short the
// detector, set the first value, settle, release the short, read the counter's
// time constant and switch the sweep's status bits on; then per point set the
// value, wait two counter periods and read the data record, until the value
// passes the stop value or the detector voltage passes the trigger. X is the
// measured current in uA (bias sweep) or the comparator level in V, Y the counts
// per second. Every exchange goes through the queue, between the front end's own.
class CountsSweep : public Sweep
{
    Q_OBJECT
public:
    enum Type
    {
        Bias = 0,
        Comparator = 1
    };
    struct Settings
    {
        int type = Bias;
        double start = 0;
        double stop = 0;
        double step = 0;
        double trigger = 0; // volts
        int settlingMs = 2000;
    };

    // Runs on `timer` (single-shot, taken over while the sweep runs), or on one of
    // its own when none is given.
    CountsSweep(CommonDriver* driver, ExchangeQueue* queue, QTimer* timer = nullptr,
                QObject* parent = nullptr);

    // Starts on the next turn of the queue; false when already running.
    bool start(Settings const& settings);
    // Ends the sweep at once; an exchange under way finishes on the module.
    void stop() override;

    bool isRunning() const override { return m_running; }
    // Settling, then the two counter periods of each point.
    QTimer* timer() const { return m_timer; }
    // Points a sweep to its stop value gives; -1 when only Stop or the trigger ends it.
    static int expectedPoints(Settings const& settings);

private:
    void tick();
    void settle();
    void startCounting();
    void setCurrentValue();
    void measurePoint();
    void finish(End end, QString const& text = QString());
    // The text, or the lost unit when that is why the sweep cannot go on.
    void fail(QString const& text);
    // Whether the sweep still exists and runs after a wait, which runs events that
    // may have deleted it: read through `self` only, never through this.
    static bool alive(QPointer<CountsSweep> const& self);

    QPointer<CommonDriver> m_driver;
    ExchangeQueue* m_queue;
    QTimer* m_timer;
    QMetaObject::Connection m_tick;
    Settings m_settings;
    bool m_running = false;
    bool m_settling = false;
    int m_index = 0;
    double m_value = 0;
    double m_timeConst = 0;
};

#endif // COUNTSSWEEP_H

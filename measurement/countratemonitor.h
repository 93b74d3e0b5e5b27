#ifndef COUNTRATEMONITOR_H
#define COUNTRATEMONITOR_H

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVector>

class CommonDriver;
class ExchangeQueue;
class QTimer;

// The counter time constant in milliseconds, or 0 when the module's value is not a
// usable period (not finite, not positive). Rounded to the microsecond, so that the
// float's last bit does not turn 0.29 s into 289.99999 ms.
double timeConstantMs(double seconds);

// The reading period of the count rate: the time constant, at least 100 ms.
int counterPeriodMs(double timeConstMs);

// The count rate of an SSPD driver, read once per counter period. Starting reads
// the time constant and switches the counter on; a unit that was lost and comes
// back gets the same before its next reading. The points of the last 29 to 30
// seconds are kept (time in seconds since the epoch, counts per second).
class CountRateMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr double keptSeconds = 29;

    // Runs on `timer` (single-shot, taken over while the monitor runs), or on one
    // of its own when none is given.
    explicit CountRateMonitor(ExchangeQueue* queue, QTimer* timer = nullptr,
                              QObject* parent = nullptr);

    void setDriver(CommonDriver* driver);
    // Reads on the next turn of the queue, then every period until stop().
    void start();
    void stop();
    // Reads on the queue's next turn, as the timer does.
    void readNow();

    double timeConstMs() const { return m_timeConstMs; }
    int periodMs() const { return counterPeriodMs(m_timeConstMs); }
    // Sends the time constant; the rate and the period follow it from now on.
    void setTimeConstant(double seconds);

    QVector<QPointF> points() const { return m_points; }
    void clear() { m_points.clear(); }

signals:
    void rateMeasured(QPointF point);
    // Counts were read, but no usable time constant makes a rate of them.
    void rateUnknown();
    void readFailed(bool unitLost);

private:
    void enter(int generation);
    void read(int generation);
    void restart(int generation);

    QPointer<CommonDriver> m_driver;
    ExchangeQueue* m_queue;
    QTimer* m_timer;
    QMetaObject::Connection m_tick;
    bool m_running = false;
    // Changes at every start and stop: ticks already queued then do nothing.
    int m_generation = 0;
    double m_timeConstMs = 0;
    bool m_countingLost = false;
    QVector<QPointF> m_points;
};

#endif // COUNTRATEMONITOR_H

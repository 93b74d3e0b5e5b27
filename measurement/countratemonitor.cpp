/*
 * Reads an SSPD driver's counts on the exchange queue's idle turns and turns them into a count
 * rate. start() hooks the single-shot timer to readNow() and queues enter(), which reads the time
 * constant, switches the counter on and reads once; each read() re-arms the timer with periodMs().
 * Every queued closure and every wait checks the generation it captured, so a stop() or a new
 * start() silences work already under way.
 */
#include "countratemonitor.h"

#include "exchangequeue.h"
#include "lciointerface.h"
#include "lclogging.h"
#include "sspdsweepstep.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <type_traits>

double timeConstantMs(double seconds)
{
    // NaN, infinities, zero and negatives all give 0; otherwise 0.29 s becomes round(290000) /
    // 1000 = 290 ms.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return std::round(seconds * 1e6) / 1e3;
}

int counterPeriodMs(double timeConstMs)
{
    // A day is far beyond any counter period and keeps the value inside an int.
    constexpr double longest = 24.0 * 3600 * 1000;
    // The negated test also catches NaN: NaN, 0 and 50 all give 100, 290.4 gives 290, and anything
    // past a day is cut to 86400000.
    if (!(timeConstMs > 100))
        return 100;
    return int(std::lround(std::min(timeConstMs, longest)));
}

CountRateMonitor::CountRateMonitor(ExchangeQueue* queue, QTimer* timer, QObject* parent)
    : QObject(parent), m_queue(queue), m_timer(timer ? timer : new QTimer(this))
{
    m_timer->setSingleShot(true);
}

void CountRateMonitor::readNow()
{
    // Compared when the queue runs the closure: a stop() or start() in between turns this tick
    // into nothing.
    int const generation = m_generation;
    QPointer<CountRateMonitor> const self(this);
    m_queue->whenIdle([self, generation] {
        if (!self || generation != self->m_generation)
            return;
        // After a lost unit the counter is switched on again before the next reading.
        if (self->m_countingLost)
            self->enter(generation);
        else
            self->read(generation);
    });
}

void CountRateMonitor::setDriver(CommonDriver* driver)
{
    m_driver = driver;
}

void CountRateMonitor::start()
{
    // Drops a previous run's timer connection and moves the generation on, so two connections
    // never make one timeout read twice.
    stop();
    m_running = true;
    m_tick = connect(m_timer, &QTimer::timeout, this, &CountRateMonitor::readNow);
    int const generation = m_generation;
    QPointer<CountRateMonitor> const self(this);
    m_queue->whenIdle([self, generation] {
        if (self && generation == self->m_generation)
            self->enter(generation);
    });
}

void CountRateMonitor::stop()
{
    m_timer->stop();
    disconnect(m_tick);
    m_running = false;
    ++m_generation;
}

void CountRateMonitor::enter(int generation)
{
    m_countingLost = false;
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountRateMonitor> const self(this);
    // Read through `self` only: a wait may have deleted this.
    auto const current = [&] { return self && generation == self->m_generation && self->m_driver; };
    withSspd(m_driver, [&](auto* d) {
        bool ok = false;
        auto const params = d->params()->getValueSync(&ok, 2);
        if (!current())
            return;
        // A failed read keeps the time constant held before.
        if (ok)
            m_timeConstMs = timeConstantMs(double(params.timeConst));
        auto status = d->status()->getValueSync(&ok, 2);
        if (!current())
            return;
        if (ok) {
            // Only ORs the counting bit into the status just read, so its other bits go back
            // unchanged; with no read nothing is written.
            status.byte |= SspdMasks<std::remove_pointer_t<decltype(d)>>::counting;
            d->status()->setValueSync(status, &ok, 1);
        }
    });
    // Reads even when the set-up calls failed, which also arms the timer.
    if (self && generation == self->m_generation)
        read(generation);
}

void CountRateMonitor::read(int generation)
{
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountRateMonitor> const self(this);
    withSspd(m_driver, [&](auto* d) {
        bool ok = false;
        float const counts = d->counts()->getValueSync(&ok, 5);
        if (!self || generation != self->m_generation || !self->m_driver)
            return;
        if (!ok) {
            qCDebug(lcMeasurement) << "can't read counts data";
            bool const lost = d->iOInterface() && d->iOInterface()->isUnitLost();
            // A unit that comes back has its counter off.
            if (lost)
                m_countingLost = true;
            emit readFailed(lost);
            return;
        }
        // Negated so that a NaN time constant also counts as unusable.
        if (!(m_timeConstMs > 0)) {
            qCDebug(lcMeasurement) << "no counter time constant: rate unknown";
            emit rateUnknown();
            return;
        }
        double const t = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Counts per counter period scaled to per second: 58 counts at 290 ms give 58 × 1000 / 290
        // = 200.
        QPointF const point(t, double(counts) * (1000.0 / m_timeConstMs));
        m_points.append(point);
        // Points are appended in time order, so everything before the first point at most 29 s old
        // is dropped from the front.
        m_points.erase(m_points.begin(),
                       std::find_if(m_points.begin(), m_points.end(),
                                    [&](QPointF const& p) { return p.x() >= t - keptSeconds; }));
        emit rateMeasured(point);
    });
    // Re-arms after failures too; restart() does nothing once stopped or when the generation has
    // moved on.
    if (self)
        restart(generation);
}

void CountRateMonitor::restart(int generation)
{
    if (generation == m_generation && m_running)
        m_timer->start(periodMs());
}

void CountRateMonitor::setTimeConstant(double seconds)
{
    // The next reading restarts the timer with the period that follows from this.
    m_timeConstMs = timeConstantMs(seconds);
    QPointer<CountRateMonitor> const self(this);
    // The rounded value is sent back in seconds: 0.29 s goes out as 0.29f, an unusable input as 0.
    float const value = float(m_timeConstMs / 1000.0);
    m_queue->whenIdle([self, value] {
        if (!self)
            return;
        ExchangeQueue::Turn turn(self->m_queue);
        withSspd(self->m_driver, [&](auto* d) { d->timeConst()->setValueSync(value, nullptr, 5); });
    });
}

/*
 * Runs a counts sweep of an SSPD driver as steps on the exchange queue's idle turns, paced by one
 * single-shot timer. start() queues settle(), which shorts the input, sends the start value and
 * waits settlingMs; the first timeout runs startCounting(), which reads the point period from the
 * time constant, sets the sweep bit and sends the first set point; each later timeout runs
 * measurePoint(), which reads a record, adds a point and sends the next value. After each
 * synchronous call alive() is checked, since a wait may delete or stop the sweep or release its
 * driver, and finish() ends every path.
 */
#include "countssweep.h"

#include "deviceinfotext.h"
#include "exchangequeue.h"
#include "lciointerface.h"
#include "lclogging.h"
#include "sspdsweepstep.h"

#include <QTimer>

#include <cmath>
#include <type_traits>

CountsSweep::CountsSweep(CommonDriver* driver, ExchangeQueue* queue, QTimer* timer, QObject* parent)
    : Sweep(parent), m_driver(driver), m_queue(queue), m_timer(timer)
{
    // For queued connections and spies of the end.
    qRegisterMetaType<Measurement::End>();
    if (!m_timer) {
        m_timer = new QTimer(this);
        // A coarse timer may end the settling or a point's two periods 5 % early.
        m_timer->setTimerType(Qt::PreciseTimer);
    }
    m_timer->setSingleShot(true);
}

void CountsSweep::tick()
{
    QPointer<CountsSweep> const self(this);
    m_queue->whenIdle([self] {
        if (!self || !self->m_running)
            return;
        // m_settling marks the first timeout after settle().
        if (self->m_settling)
            self->startCounting();
        else
            self->measurePoint();
    });
}

int CountsSweep::expectedPoints(Settings const& settings)
{
    // A range that sweepPastStop() rules out from the start has no points.
    if (sweepPastStop(settings.start, settings.stop, settings.step))
        return 0;
    // A step that is not positive, NaN included, gives -1 for an unknown count.
    if (!(settings.step > 0))
        return -1;
    // Start 0, stop 10, step 2.5: floor(4 + 1e-6) + 1 = 5 points; the 1e-6 keeps a quotient such
    // as 3.9999999 from losing the last one.
    return int(std::floor((settings.stop - settings.start) / settings.step + 1e-6)) + 1;
}

bool CountsSweep::alive(QPointer<CountsSweep> const& self)
{
    return self && self->m_running && self->m_driver;
}

bool CountsSweep::start(Settings const& settings)
{
    // A second start while running is refused and leaves the running sweep as it is.
    if (m_running)
        return false;
    m_settings = settings;
    m_running = true;
    m_settling = true;
    m_index = 0;
    m_value = settings.start;
    clearPoints();
    // A timeout left from an earlier run must not reach this one.
    m_timer->stop();
    m_tick = connect(m_timer, &QTimer::timeout, this, &CountsSweep::tick);
    QPointer<CountsSweep> const self(this);
    m_queue->whenIdle([self] {
        if (self && self->m_running)
            self->settle();
    });
    return true;
}

void CountsSweep::stop()
{
    if (m_running)
        finish(End::Stopped);
}

void CountsSweep::settle()
{
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountsSweep> const self(this);
    // The results of the set-up calls are not checked: a sweep on switches that
    // did not take still measures, as the operator set it up.
    bool const sspd = withSspd(m_driver, [&](auto* d) {
        bool ok = false;
        d->shortEnable()->setValueSync(true, &ok, 5);
        if (!alive(self))
            return;
        sendSweepValue(d, m_settings.type, m_value, &ok);
        if (!alive(self))
            return;
        // The settling wait begins only after both set-up calls are back and the sweep is still
        // alive.
        m_timer->start(m_settings.settlingMs);
    });
    // When withSspd() reports it did not run, a still running sweep fails at once.
    if (!sspd && self && self->m_running)
        finish(End::Failed, QStringLiteral("The module is no SSPD driver"));
}

void CountsSweep::startCounting()
{
    // Cleared before any call, so that a later timeout measures instead of settling again.
    m_settling = false;
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountsSweep> const self(this);
    bool armed = false;
    withSspd(m_driver, [&](auto* d) {
        bool ok = false;
        d->shortEnable()->setValueSync(false, &ok, 5);
        if (!alive(self))
            return;
        // A failed read leaves the record the driver had.
        d->params()->getValueSync(&ok, 1);
        if (!alive(self))
            return;
        // Read from the driver's record whether or not the read above succeeded.
        double const timeConst = double(d->params()->currentValue().timeConst);
        int const period = sweepPeriodMs(timeConst);
        // A period of 0 from sweepPeriodMs() refuses the sweep before any status is changed.
        if (period == 0) {
            finish(End::Failed,
                   QStringLiteral("Sweep refused: counter time constant %1 s is not usable")
                       .arg(timeConst));
            return;
        }
        // Divisor of every point's counts in measurePoint().
        m_timeConst = timeConst;
        auto status = d->status()->getValueSync(&ok, 1);
        if (!alive(self))
            return;
        // Writing back a status that was not read would switch off whatever the
        // cached byte does not have.
        if (ok) {
            status.byte |= SspdMasks<std::remove_pointer_t<decltype(d)>>::sweep;
            d->status()->setValueSync(status, &ok, 1);
            if (!alive(self))
                return;
        }
        // Only the interval: setCurrentValue() starts the timer once the first set point is sent.
        m_timer->setInterval(period);
        armed = true;
    });
    if (armed)
        setCurrentValue();
    else if (self && self->m_running && !self->m_driver)
        finish(End::Failed, QStringLiteral("The module's driver was released"));
}

void CountsSweep::setCurrentValue()
{
    // Derived from the index each time rather than by adding steps to the last value.
    m_value = sweepSetPoint(m_settings.start, m_settings.step, m_index);
    // Past the stop value nothing is sent and the sweep completes.
    if (sweepPastStop(m_value, m_settings.stop, m_settings.step)) {
        finish(End::Completed);
        return;
    }
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountsSweep> const self(this);
    bool ok = false;
    withSspd(m_driver, [&](auto* d) { sendSweepValue(d, m_settings.type, m_value, &ok); });
    if (!alive(self))
        return;
    if (!ok) {
        fail(QStringLiteral("Error at setting the sweep value; sweep stopped"));
        return;
    }
    m_timer->start();
}

void CountsSweep::measurePoint()
{
    ExchangeQueue::Turn turn(m_queue);
    QPointer<CountsSweep> const self(this);
    double current = 0;
    double voltage = 0;
    double counts = 0;
    bool ok = false;
    withSspd(m_driver, [&](auto* d) {
        auto const data = d->data()->getValueSync(&ok, 5);
        current = double(data.current);
        voltage = double(data.voltage);
        counts = double(data.counts);
    });
    if (!alive(self))
        return;
    if (!ok) {
        // The driver would hand back the previous record: no point from it.
        fail(QStringLiteral("Error at reading data; sweep stopped"));
        return;
    }
    // A voltage above the trigger completes the sweep without recording this point.
    if (m_settings.trigger < voltage) {
        qCDebug(lcMeasurement) << "trigger reached at" << voltage << "V";
        finish(End::Completed);
        return;
    }
    // A bias sweep plots the measured current in µA against counts per second, others the set
    // value: 58 counts at 0.29 s give Y = 200.
    QPointF const point(m_settings.type == Bias ? current * 1e6 : m_value, counts / m_timeConst);
    addPoint(point, expectedPoints(m_settings));
    if (!alive(self))
        return;
    QString const text =
        QStringLiteral("X = %1; Y = %2").arg(point.x(), 0, 'g', 6).arg(point.y(), 0, 'g', 6);
    qCDebug(lcMeasurement) << text;
    emit statusChanged(text);
    // A receiver of statusChanged() may stop or delete the sweep.
    if (!alive(self))
        return;
    // The index moves on only after the point is recorded, so the next set point follows it.
    ++m_index;
    setCurrentValue();
}

void CountsSweep::fail(QString const& text)
{
    lcIOInterface const* link = m_driver ? m_driver->iOInterface() : nullptr;
    // Failures on a lost unit end as UnitLost with the link's text, all others as Failed.
    if (link && link->isUnitLost())
        finish(End::UnitLost, unitLostText() + QStringLiteral("; sweep stopped"));
    else
        finish(End::Failed, text);
}

void CountsSweep::finish(End end, QString const& text)
{
    // Stopping the timer and dropping the connection keep any later timeout from starting a step.
    m_timer->stop();
    disconnect(m_tick);
    m_running = false;
    m_settling = false;
    emit finished(end, text);
}

/*
 * Drives the bias source's own IV sweep as a stage machine on one single-shot timer. start()
 * writes the set-up synchronously. After that, timer expiries and the link's frames move the sweep
 * through settling, announcing, starting, running and closing. Each wait arms the timer for its
 * stage, and timedOut() and unitLost() act according to the stage. Synchronous calls run the event
 * loop, so after each one the code checks a QPointer to itself before touching members. finish()
 * stops the timer and drops both link connections.
 */
#include "ivsweep.h"

#include "deviceinfotext.h"
#include "lciointerface.h"
#include "lclogging.h"
#include "sisbiassourcedriverm0.h"

#include <QTimer>

IvSweep::IvSweep(SisBiasSourceDriverM0* driver, lcIOInterface* link, QObject* parent)
    : Sweep(parent), m_driver(driver), m_link(link), m_timer(new QTimer(this))
{
    // For queued connections and spies of the end.
    qRegisterMetaType<Measurement::End>();
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the settling time is a lower bound.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &IvSweep::timedOut);
}

IvSweep::~IvSweep()
{
    disconnect(m_receiver);
    disconnect(m_lostWatch);
}

QString IvSweep::stoppedText() const
{
    return QStringLiteral("Sweep stopped, %1 points").arg(points().size());
}

QString IvSweep::lostText() const
{
    // The points so far stay; a lost unit's sweep needs no stop or close.
    return unitLostText() + QStringLiteral("; sweep stopped, %1 points").arg(points().size());
}

void IvSweep::setStatus(QString const& text)
{
    m_status = text;
    emit statusChanged(text);
}

bool IvSweep::start(SweepPlan const& plan)
{
    // Needs the driver and the link still alive; while any stage but Idle runs, a second start is
    // refused.
    if (isRunning() || !m_driver || !m_link)
        return false;
    m_plan = plan;
    clearPoints();
    m_stopRequested = false;
    m_end = End::Completed;
    m_stage = Stage::SettingUp;
    // Queued, so a loss reported inside a synchronous call is handled only after that call returns
    // and the stage is settled.
    m_lostWatch =
        connect(m_link, &lcIOInterface::unitLost, this, &IvSweep::unitLost, Qt::QueuedConnection);
    QPointer<IvSweep> const self(this);
    setStatus(QStringLiteral("Setting up the sweep"));
    bool const written = writeSetUp();
    // The set-up ran the event loop, and a listener may have deleted the sweep meanwhile; then no
    // member may be touched, and the start still counts as made.
    if (!self)
        return true;
    if (written) {
        // Settling: nothing runs yet, so a stop needs nothing sent.
        wait(Stage::Settling, sweepSettleMs);
    } else if (m_stopRequested) {
        setStatus(stoppedText());
        finish(End::Stopped);
    } else {
        // The failing step already set the status text; a link marked lost makes the end UnitLost,
        // and any other failure makes it Failed.
        finish(m_link && m_link->isUnitLost() ? End::UnitLost : End::Failed);
    }
    return true;
}

bool IvSweep::writeSetUp()
{
    QPointer<IvSweep> const self(this);
    SisBiasSourceDriverM0* const d = m_driver;
    bool ok = false;
    // Returns false on a stop request without setting a status, so start() tells a stop from a
    // failure by m_stopRequested alone.
    auto const check = [&](char const* failure) {
        // Through `self` only: the wait may have deleted this.
        if (!self || !self->m_driver || self->m_stopRequested)
            return false;
        if (!ok)
            setStatus(m_link && m_link->isUnitLost() ? unitLostText()
                                                     : QString::fromLatin1(failure));
        return ok;
    };
    // Each synchronous write is checked before the next one, so a failure or stop leaves every
    // later write unsent.
    d->sweepParams()->setValueSync(m_plan.params, &ok, 5);
    if (!check("Error at setting sweep parameters"))
        return false;
    d->mode()->setValueSync(char(m_plan.params.mode), &ok, 5);
    if (!check("Error at setting mode"))
        return false;
    // Mode 1 starts from a voltage, and any other mode starts from a current.
    if (m_plan.params.mode == 1)
        d->voltage()->setValueSync(m_plan.params.start, &ok, 5);
    else
        d->current()->setValueSync(m_plan.params.start, &ok, 5);
    if (!check("Error at setting start point"))
        return false;
    d->shortEnable()->setValueSync(false, &ok, 5);
    return check("Error at switching short-circuit off");
}

void IvSweep::wait(Stage stage, int ms)
{
    m_stage = stage;
    m_timer->start(ms);
    // A loss signalled during a synchronous call reached unitLost() in a stage that ignores it.
    // Queuing it again lets the new stage end on the loss instead of waiting out its timer.
    if (m_link && m_link->isUnitLost())
        QMetaObject::invokeMethod(this, &IvSweep::unitLost, Qt::QueuedConnection);
}

void IvSweep::announce()
{
    // From here on: a point the module sent before belongs to no sweep of ours.
    m_receiver = connect(
        m_link, &lcIOInterface::msgReceived, this,
        [this](quint8, quint8 command, quint8 length, quint8* data) {
            frame(command, length, data);
        },
        Qt::DirectConnection);
    sendToAll(sweepAnnounceCommand);
    wait(Stage::Announcing, sweepAnnounceWaitMs);
}

void IvSweep::startModuleSweep()
{
    m_stage = Stage::Starting;
    QPointer<IvSweep> const self(this);
    bool ok = false;
    // The call runs the event loop; a stop asked meanwhile only sets m_stopRequested, which is
    // checked below.
    m_driver->sweepStart()->executeSync(&ok, 5);
    if (!self || !self->m_driver)
        return;
    if (m_stopRequested) {
        setStatus(stoppedText());
        stopThenClose(End::Stopped);
    } else if (!ok) {
        bool const lost = m_link && m_link->isUnitLost();
        setStatus(lost ? unitLostText() : QStringLiteral("Error at sweep start"));
        // The announcement already went out, so even a failed start is followed by the close.
        m_end = lost ? End::UnitLost : End::Failed;
        close();
    } else {
        setStatus(QStringLiteral("Sweep running"));
        // The running wait is bounded by a time derived from the plan; if no end frame arrives
        // before it, the sweep ends as Failed.
        wait(Stage::Running, sweepEndWaitMs(m_plan));
    }
}

void IvSweep::close()
{
    sendToAll(sweepCloseCommand);
    wait(Stage::Closing, sweepAnnounceWaitMs);
}

void IvSweep::stopThenClose(End end)
{
    // No frame moves the sweep on while the stop waits for its answer.
    m_stage = Stage::Stopping;
    m_end = end;
    QPointer<IvSweep> const self(this);
    stopModuleSweep();
    if (self)
        close();
}

void IvSweep::stop()
{
    // In SettingUp and Starting a synchronous call is under way, so only a flag is set. Settling
    // has sent nothing to the module, so it ends at once. Announcing and Running need the module's
    // stop and then the close.
    switch (m_stage) {
    case Stage::SettingUp:
    case Stage::Starting:
        // Seen once the call under way returns.
        m_stopRequested = true;
        break;
    case Stage::Settling:
        setStatus(stoppedText());
        finish(End::Stopped);
        break;
    case Stage::Announcing:
    case Stage::Running:
        m_timer->stop();
        setStatus(stoppedText());
        stopThenClose(End::Stopped);
        break;
    case Stage::Idle:
    case Stage::Stopping:
    case Stage::Closing:
        break;
    }
}

void IvSweep::timedOut()
{
    QPointer<IvSweep> const self(this);
    switch (m_stage) {
    case Stage::Settling:
        announce();
        break;
    case Stage::Announcing:
        setStatus(QStringLiteral("No answer to the sweep announcement"));
        stopThenClose(End::Failed);
        break;
    case Stage::Running:
        setStatus(QStringLiteral("Sweep did not end in time, %1 points").arg(points().size()));
        stopThenClose(End::Failed);
        break;
    // An unanswered close: the module's stop is sent unless the end is Stopped, because a Stopped
    // end already sent it. A Completed end turns into Failed; for example, a finished run ends
    // Failed with "Sweep done, 12 points; no answer to the sweep close".
    case Stage::Closing:
        setStatus(m_status + QStringLiteral("; no answer to the sweep close"));
        if (m_end != End::Stopped)
            stopModuleSweep();
        if (!self)
            return;
        if (m_end == End::Completed)
            m_end = End::Failed;
        finish(m_end);
        break;
    default:
        break;
    }
}

void IvSweep::unitLost()
{
    // Only the waiting stages act on a loss; Closing keeps the end already chosen, and the
    // remaining stages are inside a call that reports its own failure.
    switch (m_stage) {
    case Stage::Settling:
    case Stage::Announcing:
    case Stage::Running:
        setStatus(lostText());
        finish(End::UnitLost);
        break;
    case Stage::Closing:
        finish(m_end);
        break;
    default:
        // A call under way fails and says so itself.
        break;
    }
}

void IvSweep::frame(quint8 command, quint8 length, quint8 const* data)
{
    // A sweep frame of point length is decoded as one point, with progress counted against the
    // plan's point count. A sweep frame of end length starts the close, but only while running.
    if (command == SisBiasSourceDriverM0::sweepFrameCommand) {
        if (length == SisBiasSourceDriverM0::sweepPointLength) {
            const LC4BSM0_Data_t point = DriverValueCodec<LC4BSM0_Data_t>::decode(
                QByteArray::fromRawData(reinterpret_cast<const char*>(data), length));
            const QPointF xy(double(point.voltage), double(point.current));
            addPoint(xy, int(m_plan.points));
        } else if (length == sweepEndLength && m_stage == Stage::Running) {
            m_stage = Stage::Closing;
            m_timer->stop();
            // Out of the link's delivery before anything is sent.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    setStatus(QStringLiteral("Sweep done, %1 points").arg(points().size()));
                    close();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    // While an announce or close wait is armed, any frame counts as its answer. The wait ends, and
    // the next step runs queued, outside the link's delivery.
    if ((m_stage == Stage::Announcing || m_stage == Stage::Closing) && m_timer->isActive()) {
        m_timer->stop();
        QMetaObject::invokeMethod(
            this,
            [this, stage = m_stage] {
                // A stop, timeout or loss in between may have moved the stage on; then the queued
                // step is dropped.
                if (m_stage != stage)
                    return;
                if (stage == Stage::Announcing)
                    startModuleSweep();
                else
                    finish(m_end);
            },
            Qt::QueuedConnection);
    }
}

void IvSweep::sendToAll(quint8 command)
{
    quint8 none = 0;
    // A failed send is only logged; the stage's timer still bounds the wait for an answer.
    if (!m_link || !m_link->sendMsg(allModules, command, 0, &none))
        qCDebug(lcMeasurement) << "can't send command" << command << "to address 255";
}

void IvSweep::stopModuleSweep()
{
    if (!m_driver)
        return;
    bool ok = false;
    m_driver->sweepStop()->executeSync(&ok, 5);
    if (!ok)
        qCDebug(lcMeasurement) << "can't stop the sweep";
}

void IvSweep::finish(End end)
{
    m_timer->stop();
    m_stage = Stage::Idle;
    disconnect(m_receiver);
    disconnect(m_lostWatch);
    emit finished(end, m_status);
}

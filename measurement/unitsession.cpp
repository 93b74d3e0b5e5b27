/*
 * Gives a scripting caller blocking calls on one unit. Each call runs a local event loop until its
 * work ends, and turns a missing answer into an exception. Opened modules are kept by address with
 * their identity, kind and a driver on the session's one link. Reads and writes go through the
 * property table of the module's kind, as turns of the session's exchange queue. Sweeps use the
 * same driver and queue. run() wakes on a poll timer, hands fresh points to the caller, and stops
 * the sweep when the caller's poll returns true.
 */
#include "unitsession.h"

#include "commondriver.h"
#include "countssweep.h"
#include "driverpropertytable.h"
#include "exchangequeue.h"
#include "ivsweep.h"
#include "lctcpsocketiointerface.h"
#include "qcustomlib.h"
#include "sisbiassourcedriverm0.h"
#include "unitscan.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

namespace {

// How often run() wakes to hand fresh points to the poll callback, in milliseconds.
constexpr int pollMs = 100;

} // namespace

UnitSession::UnitSession(QString const& host, quint16 port, int attempts, int timeoutMs)
    : m_host(host), m_address(convertToHostAddress(host)), m_port(port), m_attempts(attempts),
      m_timeoutMs(timeoutMs), m_thread(QThread::currentThread()),
      m_link(std::make_unique<lcTcpSocketIOInterface>()), m_queue(std::make_unique<ExchangeQueue>())
{
    // A host that does not convert to an address fails here, before anything is sent.
    if (m_address.isNull())
        throw std::invalid_argument("host must be an IP address, not \"" + host.toStdString() +
                                    "\"");
    m_link->setAddress(m_address);
    m_link->setPort(port);
}

UnitSession::~UnitSession()
{
    // The drivers before the link they are bound to.
    m_modules.clear();
}

void UnitSession::checkThread() const
{
    if (QThread::currentThread() != m_thread)
        throw UnitBusyError("a Unit can be used only from the thread that made it");
    if (m_sweeping)
        throw UnitBusyError("the unit is running a sweep");
}

void UnitSession::noAnswer(QString const& what, quint8 address) const
{
    // A lost unit takes precedence: the whole unit is reported as silent rather than the one value
    // at that address.
    if (m_link->isUnitLost())
        throw UnitLostError(QStringLiteral("the unit at %1 port %2 does not answer")
                                .arg(m_host)
                                .arg(m_port)
                                .toStdString());
    throw NoAnswerError(QStringLiteral("no answer to %1 from the module at address %2 of %3")
                            .arg(what)
                            .arg(address)
                            .arg(m_host)
                            .toStdString());
}

QVector<ModuleIdentity> UnitSession::identify(int first, int last, int probeAttempts)
{
    // A separate scan of this one unit on a link of its own, blocked on until it emits finished.
    UnitScan scan;
    scan.setAddresses(first, last);
    scan.setProbeAttempts(probeAttempts);
    scan.setAttempts(m_attempts);
    scan.setTimeOutMs(m_timeoutMs);
    QEventLoop loop;
    QObject::connect(&scan, &UnitScan::finished, &loop, &QEventLoop::quit);
    scan.start({{m_host, m_address, m_port}});
    loop.exec();
    // Only one unit was given, so its result sits at index 0.
    UnitScan::Result const result = scan.results().value(0);
    if (!result.error.isEmpty())
        throw UnitLostError(result.error.toStdString());
    return result.modules;
}

QVector<ModuleIdentity> UnitSession::scan()
{
    // Twice, as lc-ctl: a module that misses one request is still found.
    return identify(0, 31, qMin(2, m_attempts));
}

ModuleIdentity UnitSession::open(quint8 address)
{
    // A single address, with the full attempt count used for the first request too.
    QVector<ModuleIdentity> const found = identify(address, address, m_attempts);
    if (found.isEmpty())
        throw NoAnswerError(QStringLiteral("the module at address %1 of %2 does not answer")
                                .arg(address)
                                .arg(m_host)
                                .toStdString());
    auto opened = std::make_shared<Module>();
    opened->identity = found.first();
    // The kind is null for an unknown type; read and write then reject every name.
    opened->kind = driverKindOf(opened->identity.type);
    // The kept driver is bound to the session's link, not to the scan's.
    opened->driver.reset(createDriver(opened->kind, m_link.get(), address, m_timeoutMs));
    m_modules.insert(address, opened);
    return opened->identity;
}

UnitSession::Module& UnitSession::module(quint8 address)
{
    // A module is opened on first use; a module that does not answer throws from open().
    if (!m_modules.contains(address))
        open(address);
    return *m_modules.value(address);
}

QString UnitSession::read(quint8 address, QString const& name)
{
    Module& m = module(address);
    const DriverPropertyRow* row = m.kind ? m.kind->property(name) : nullptr;
    if (!row || !row->canGet)
        throw std::invalid_argument(name.toStdString() + " cannot be read from this module");
    QString text;
    bool answered = false;
    inTurn([&] { answered = row->read(*m.driver, m_attempts, &text); });
    if (!answered)
        noAnswer(name, address);
    return text;
}

void UnitSession::write(quint8 address, QString const& name, QString const& text)
{
    Module& m = module(address);
    const DriverPropertyRow* row = m.kind ? m.kind->property(name) : nullptr;
    if (!row || !row->canSet)
        throw std::invalid_argument(name.toStdString() + " cannot be set on this module");
    QString error;
    // The text is checked against the row before anything is sent, so a bad value costs no
    // exchange.
    if (!row->check(text, &error))
        throw std::invalid_argument(QStringLiteral("%1: %2").arg(name, error).toStdString());
    bool answered = false;
    inTurn([&] { answered = row->write(*m.driver, text, m_attempts); });
    if (!answered)
        noAnswer(name, address);
}

// When the queue is idle, whenIdle runs the exchange at once and done is already set, so the loop
// is skipped. Otherwise the local loop runs until the queued action has run and quit it. The Turn
// keeps the queue busy while the exchange runs its own nested event loop.
void UnitSession::inTurn(std::function<void()> const& exchange)
{
    bool done = false;
    QEventLoop loop;
    m_queue->whenIdle([&] {
        ExchangeQueue::Turn turn(m_queue.get());
        exchange();
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

std::unique_ptr<CountsSweep> UnitSession::countsSweep(quint8 address)
{
    if (!sweepsCounts(address))
        throw std::invalid_argument("the module is no SSPD driver");
    // No timer is passed, so the sweep creates its own.
    return std::make_unique<CountsSweep>(module(address).driver.get(), m_queue.get());
}

std::unique_ptr<IvSweep> UnitSession::ivSweep(quint8 address)
{
    if (!sweepsIv(address))
        throw std::invalid_argument("the module is no SIS bias source");
    // The sweep also gets the link, to receive the module's sweep frames and hear of a lost unit.
    return std::make_unique<IvSweep>(
        qobject_cast<SisBiasSourceDriverM0*>(module(address).driver.get()), m_link.get());
}

bool UnitSession::sweepsCounts(quint8 address)
{
    CommonDriver* driver = module(address).driver.get();
    return qobject_cast<SspdDriverM0*>(driver) || qobject_cast<SspdDriverM1*>(driver);
}

bool UnitSession::sweepsIv(quint8 address)
{
    return qobject_cast<SisBiasSourceDriverM0*>(module(address).driver.get());
}

UnitSession::SweepResult UnitSession::run(Sweep* sweep, std::function<void()> const& start,
                                          Poll const& poll)
{
    QVector<QPointF> fresh;
    int done = 0;
    int total = -1;
    bool ended = false;
    SweepResult result;
    QEventLoop loop;
    QObject::connect(sweep, &Sweep::pointMeasured, [&](QPointF point) { fresh.append(point); });
    QObject::connect(sweep, &Sweep::progress, [&](int d, int t) {
        done = d;
        total = t;
    });
    QObject::connect(sweep, &Sweep::finished, [&](Measurement::End end, QString const& text) {
        // Indexed in the order of Measurement::End: Completed, Stopped, Failed, UnitLost.
        static const char* names[] = {"completed", "stopped", "failed", "unit lost"};
        result.end = QString::fromLatin1(names[int(end)]);
        result.text = text;
        ended = true;
        loop.quit();
    });
    QTimer tick;
    tick.setInterval(pollMs);
    // The tick quits the loop every pollMs, so the poll runs even when the sweep signals nothing.
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    m_sweeping = true;
    // The guard clears the flag on return and on an exception alike, so the session takes calls
    // again afterwards.
    auto const sweepEnded = qScopeGuard([this] { m_sweeping = false; });
    start();
    bool stopAsked = false;
    // On each pass the loop waits for a tick or the end, then hands over the points since the last
    // pass. A true from poll asks for a stop once only, and the loop keeps running until finished
    // arrives.
    while (!ended) {
        loop.exec();
        if (poll(fresh, done, total) && !stopAsked) {
            stopAsked = true;
            sweep->stop();
        }
        fresh.clear();
    }
    if (!fresh.isEmpty())
        poll(fresh, done, total);
    // Taken from the sweep, so the points come in plot order rather than in order of arrival.
    result.points = sweep->points();
    return result;
}

UnitSession::SweepResult UnitSession::sweepCounts(quint8 address, int type, double start,
                                                  double stop, double step, double trigger,
                                                  int settlingMs, Poll const& poll)
{
    std::unique_ptr<CountsSweep> sweep = countsSweep(address);
    CountsSweep::Settings settings;
    settings.type = type;
    settings.start = start;
    settings.stop = stop;
    settings.step = step;
    settings.trigger = trigger;
    settings.settlingMs = settlingMs;
    return run(
        sweep.get(), [&] { sweep->start(settings); }, poll);
}

UnitSession::SweepResult UnitSession::sweepIv(quint8 address, int type, QString const& start,
                                              QString const& stop, QString const& step,
                                              QString const& timeStep, Poll const& poll)
{
    SweepPlan plan;
    QString error;
    // The plan is checked before the module is opened, so invalid text throws without any
    // exchange.
    if (!planSweep(type, start, stop, step, timeStep, &plan, &error))
        throw std::invalid_argument(error.toStdString());
    std::unique_ptr<IvSweep> sweep = ivSweep(address);
    return run(
        sweep.get(), [&] { sweep->start(plan); }, poll);
}

#ifndef UNITSESSION_H
#define UNITSESSION_H

#include "moduleidentity.h"

#include <QHostAddress>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class CommonDriver;
class CountsSweep;
class ExchangeQueue;
class IvSweep;
class QThread;
class Sweep;
class lcTcpSocketIOInterface;
struct DriverKind;

// Errors the module raises as its own exception types.
struct NoAnswerError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
struct UnitLostError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
// A call from a thread that does not own the unit, or during its sweep.
struct UnitBusyError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One unit reached by its modules' addresses and the property table's names,
// for front ends that call and wait (the Python module, the device server): its
// link, and a driver for each module opened. Its Qt objects belong to the thread
// that made it, which alone may use it; calls run the event loop of that thread
// while they wait.
class UnitSession
{
public:
    UnitSession(QString const& host, quint16 port, int attempts, int timeoutMs);
    ~UnitSession();
    UnitSession(UnitSession const&) = delete;
    UnitSession& operator=(UnitSession const&) = delete;

    // Throws UnitBusyError when called from another thread than the maker's, or
    // from a progress callback while a sweep runs.
    void checkThread() const;

    QVector<ModuleIdentity> scan();
    // Identifies the module and sets up the driver of its kind; NoAnswerError when silent.
    ModuleIdentity open(quint8 address);
    // A property by the name of the property table, as its value text. A sweep
    // started by startCountsSweep() or startIvSweep() may run meanwhile: the
    // exchange waits for its turn between the sweep's own.
    QString read(quint8 address, QString const& name);
    void write(quint8 address, QString const& name, QString const& text);

    // A sweep of the module at `address`, not yet started, for a front end that
    // follows its signals; std::invalid_argument when the module has no such sweep.
    // The session must outlive it.
    std::unique_ptr<CountsSweep> countsSweep(quint8 address);
    std::unique_ptr<IvSweep> ivSweep(quint8 address);
    bool sweepsCounts(quint8 address);
    bool sweepsIv(quint8 address);

    // Runs a sweep of the module at `address` to its end. `wait` is called every
    // `pollMs` with the new points; it returns true to have the sweep stopped.
    struct SweepResult
    {
        QVector<QPointF> points;
        QString end; // "completed", "stopped", "failed", "unit lost"
        QString text;
    };
    using Poll = std::function<bool(QVector<QPointF> const& fresh, int done, int total)>;
    SweepResult sweepCounts(quint8 address, int type, double start, double stop, double step,
                            double trigger, int settlingMs, Poll const& poll);
    SweepResult sweepIv(quint8 address, int type, QString const& start, QString const& stop,
                        QString const& step, QString const& timeStep, Poll const& poll);

private:
    struct Module
    {
        const DriverKind* kind = nullptr;
        std::unique_ptr<CommonDriver> driver;
        ModuleIdentity identity;
    };
    Module& module(quint8 address);
    // The identities of the modules that answer at the addresses first to last.
    QVector<ModuleIdentity> identify(int first, int last, int probeAttempts);
    [[noreturn]] void noAnswer(QString const& what, quint8 address) const;
    // Runs `exchange` on its turn of the queue, after any exchange under way.
    void inTurn(std::function<void()> const& exchange);
    SweepResult run(Sweep* sweep, std::function<void()> const& start, Poll const& poll);

    QString m_host;
    QHostAddress m_address;
    quint16 m_port;
    int m_attempts;
    int m_timeoutMs;
    QThread* m_thread;
    std::unique_ptr<lcTcpSocketIOInterface> m_link;
    std::unique_ptr<ExchangeQueue> m_queue;
    QMap<quint8, std::shared_ptr<Module>> m_modules;
    // A sweep waits in this thread's event loop; the unit takes no other call meanwhile.
    bool m_sweeping = false;
};

#endif // UNITSESSION_H

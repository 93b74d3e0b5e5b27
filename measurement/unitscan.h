#ifndef UNITSCAN_H
#define UNITSCAN_H

#include "moduleidentity.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class lcTcpSocketIOInterface;

// Which modules of one or more units answer, and who they are. The modules of a
// unit answer independently, so every address of every unit is asked at once:
// one driver per address on the unit's one link, each with its own answer timer
// and one request outstanding at a time. A silent address costs its attempts
// once, not once per address.
class UnitScan : public QObject
{
    Q_OBJECT
public:
    struct Unit
    {
        QString name; // as the user gave it
        QHostAddress host;
        quint16 port = 9876;
    };
    struct Result
    {
        Unit unit;
        QString error; // the unit could not be reached
        QVector<ModuleIdentity> modules;
        // Modules that answered and then stopped answering.
        QStringList failures;
    };

    explicit UnitScan(QObject* parent = nullptr);
    ~UnitScan() override;

    void setAddresses(int first, int last);
    // Tries of the first request, which finds out whether a module is there.
    void setProbeAttempts(int attempts) { m_probeAttempts = attempts; }
    // Tries of each identity value once a module has answered.
    void setAttempts(int attempts) { m_attempts = attempts; }
    void setTimeOutMs(int ms) { m_timeOutMs = ms; }

    // Connects to each unit (each connect may block briefly), then asks; finished()
    // follows once every address has answered or used its attempts.
    void start(QVector<Unit> const& units);
    QVector<Result> results() const { return m_results; }

signals:
    void finished();

private:
    class Probe;
    void probeEnded();

    int m_first = 0;
    int m_last = 31;
    int m_probeAttempts = 2;
    int m_attempts = 5;
    int m_timeOutMs = 500;
    int m_pending = 0;
    QVector<Result> m_results;
    std::vector<std::unique_ptr<lcTcpSocketIOInterface>> m_links;
    std::vector<std::unique_ptr<Probe>> m_probes;
};

#endif // UNITSCAN_H

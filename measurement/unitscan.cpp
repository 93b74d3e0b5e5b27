/*
 * Finds which modules of one or more units answer, and reads who they are. Every address of every
 * unit gets a Probe, which owns a driver on that unit's shared link. A Probe reads five identity
 * texts and then the UDID, one request at a time, and repeats a request that went unanswered. Its
 * outcome is Found, Absent (the first value never came) or Failed (it answered, then stopped).
 * UnitScan counts the pending probes. When the last one ends, it gathers the results in probe
 * order and emits finished, queued.
 */
#include "unitscan.h"

#include "commondriver.h"
#include "driverpropertytable.h"
#include "lctcpsocketiointerface.h"

#include <algorithm>

namespace {

// The identity in the order it is asked for; the UDID follows. Plain functions
// rather than member pointers, whose array indexing GCC's UBSan misreads.
struct TextRead
{
    DriverPropertyReadOnly<QString>* (*property)(CommonDriver const& driver);
    void (*store)(ModuleIdentity* identity, QString const& text);
};
const TextRead textReads[] = {
    {[](CommonDriver const& d) { return d.deviceType(); },
     [](ModuleIdentity* i, QString const& t) { i->type = t; }},
    {[](CommonDriver const& d) { return d.modificationVersion(); },
     [](ModuleIdentity* i, QString const& t) { i->modification = t; }},
    {[](CommonDriver const& d) { return d.hardwareVersion(); },
     [](ModuleIdentity* i, QString const& t) { i->hardware = t; }},
    {[](CommonDriver const& d) { return d.firmwareVersion(); },
     [](ModuleIdentity* i, QString const& t) { i->firmware = t; }},
    {[](CommonDriver const& d) { return d.deviceDescription(); },
     [](ModuleIdentity* i, QString const& t) { i->description = t; }},
};
// The five texts plus the UDID make 6 reads; read index 5 is the UDID.
constexpr int readCount = int(std::size(textReads)) + 1;

QString where(UnitScan::Unit const& unit)
{
    return QStringLiteral("%1 port %2").arg(unit.host.toString()).arg(unit.port);
}

} // namespace

// One address of one unit: its identity values, one request at a time.
class UnitScan::Probe
{
public:
    enum class Outcome
    {
        Asking,
        Found,
        Absent,
        Failed
    };

    Probe(UnitScan* scan, int unit, lcTcpSocketIOInterface* link, quint8 address)
        : m_scan(scan), m_unit(unit),
          m_driver(createDriver(nullptr, link, address, scan->m_timeOutMs))
    {
        m_identity.address = address;
        // The driver is the context, so this connection goes away with the driver the Probe owns.
        QObject::connect(m_driver.get(), &AbstractDriver::exchangeEnded, m_driver.get(),
                         [this](bool answered) { ended(answered); });
        // Only the first value gets the probe attempts; every value after an answer gets the
        // scan's full attempts.
        m_attemptsLeft = scan->m_probeAttempts;
    }

    void ask()
    {
        --m_attemptsLeft;
        CommonDriver* d = m_driver.get();
        if (m_read < readCount - 1)
            textReads[m_read].property(*d)->getValue();
        else
            // A cut identifier would name a different module.
            d->UDID()->getValueExact();
    }

    int unit() const { return m_unit; }
    Outcome outcome() const { return m_outcome; }
    ModuleIdentity const& identity() const { return m_identity; }

private:
    void ended(bool answered)
    {
        // An end arriving after the outcome is set is ignored, so probeEnded is called once per
        // probe.
        if (m_outcome != Outcome::Asking)
            return;
        CommonDriver* d = m_driver.get();
        if (answered) {
            if (m_read < readCount - 1)
                textReads[m_read].store(&m_identity,
                                        textReads[m_read].property(*d)->currentValue());
            else
                m_identity.udid = udidToString(d->UDID()->currentValue());
            if (++m_read == readCount) {
                const DriverKind* kind = driverKindOf(m_identity.type);
                // A type string that matches no known kind still counts as Found, named "unknown".
                m_identity.kind = kind ? kind->name : QStringLiteral("unknown");
                end(Outcome::Found);
                return;
            }
            m_attemptsLeft = m_scan->m_attempts;
        } else if (m_attemptsLeft == 0) {
            // Absent only when the first value never came. For example, with 2 probe attempts and
            // two silent sends of the type request, the probe ends Absent.
            end(m_read == 0 ? Outcome::Absent : Outcome::Failed);
            return;
        }
        ask();
    }

    void end(Outcome outcome)
    {
        m_outcome = outcome;
        m_scan->probeEnded();
    }

    UnitScan* m_scan;
    int m_unit;
    std::unique_ptr<CommonDriver> m_driver;
    ModuleIdentity m_identity;
    int m_read = 0;
    int m_attemptsLeft = 0;
    Outcome m_outcome = Outcome::Asking;
};

UnitScan::UnitScan(QObject* parent) : QObject(parent) {}

UnitScan::~UnitScan()
{
    // Drivers before the links they are bound to.
    m_probes.clear();
}

void UnitScan::setAddresses(int first, int last)
{
    m_first = first;
    m_last = last;
}

void UnitScan::start(QVector<Unit> const& units)
{
    // Probes go before links, because their drivers are bound to those links.
    m_probes.clear();
    m_links.clear();
    m_results.clear();
    m_pending = 0;
    for (Unit const& unit : units) {
        Result result;
        result.unit = unit;
        auto link = std::make_unique<lcTcpSocketIOInterface>();
        link->setAddress(unit.host);
        link->setPort(unit.port);
        link->setClearsOnSend(false);
        // An unreachable unit gets only an error and no probes, but its result is still appended,
        // so result indexes keep following the unit order.
        if (link->initialize()) {
            for (int address = m_first; address <= m_last; ++address)
                m_probes.push_back(
                    std::make_unique<Probe>(this, m_results.size(), link.get(), quint8(address)));
            m_links.push_back(std::move(link));
        } else {
            result.error = QStringLiteral("cannot connect to the unit at %1").arg(where(unit));
        }
        m_results.append(result);
    }
    m_pending = int(m_probes.size());
    // With no probes (no reachable unit, or first above last), finished is still emitted from the
    // event loop, as it is after a normal scan.
    if (m_pending == 0) {
        QMetaObject::invokeMethod(this, &UnitScan::finished, Qt::QueuedConnection);
        return;
    }
    // Every address is asked at once; answers come back in any order.
    for (auto const& probe : m_probes)
        probe->ask();
}

void UnitScan::probeEnded()
{
    if (--m_pending > 0)
        return;
    // In address order, whichever answered first.
    for (auto const& each : m_probes) {
        Result& result = m_results[each->unit()];
        if (each->outcome() == Probe::Outcome::Found)
            result.modules.append(each->identity());
        else if (each->outcome() == Probe::Outcome::Failed)
            result.failures.append(
                QStringLiteral("the module at address %1 of %2 stopped answering")
                    .arg(each->identity().address)
                    .arg(where(result.unit)));
    }
    // Not from inside the link's delivery: a listener may delete the scan.
    QMetaObject::invokeMethod(this, &UnitScan::finished, Qt::QueuedConnection);
}

/*
 * Holds one TCP link to a unit and, after open(), the driver for one module address on it. The
 * constructor only sets the address; connectUnit() connects the link. open() then reads the
 * module's type string through a common driver and swaps in the kind's own driver when the table
 * knows the type.
 */
#include "ctlmodule.h"

#include "commondriver.h"
#include "driverpropertytable.h"
#include "lctcpsocketiointerface.h"

CtlModule::CtlModule(QHostAddress const& host, quint16 port, int timeoutMs)
    : m_host(host), m_port(port), m_timeoutMs(timeoutMs),
      m_link(std::make_unique<lcTcpSocketIOInterface>())
{
    m_link->setAddress(host);
    m_link->setPort(port);
}

CtlModule::~CtlModule()
{
    // Before the link: the driver is bound to it.
    delete m_driver.data();
}

QString CtlModule::where() const
{
    return QStringLiteral("%1 port %2").arg(m_host.toString()).arg(m_port);
}

bool CtlModule::connectUnit(QString* error)
{
    if (m_link->initialize())
        return true;
    *error = QStringLiteral("cannot connect to the unit at %1").arg(where());
    return false;
}

bool CtlModule::open(quint8 address, int attempts, QString* error)
{
    // A second open() drops the previous driver first, so the QPointer stays null until this call
    // succeeds.
    delete m_driver.data();
    m_kind = nullptr;
    std::unique_ptr<CommonDriver> probe(createDriver(nullptr, m_link.get(), address, m_timeoutMs));
    bool ok = false;
    m_type = probe->deviceType()->getValueSync(&ok, attempts);
    if (!ok) {
        *error = QStringLiteral("the module at address %1 of %2 does not answer")
                     .arg(address)
                     .arg(where());
        return false;
    }
    m_kind = driverKindOf(m_type);
    if (m_kind)
        probe.reset(createDriver(m_kind, m_link.get(), address, m_timeoutMs));
    m_driver = probe.release();
    return true;
}

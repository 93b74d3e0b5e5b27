#ifndef CTLMODULE_H
#define CTLMODULE_H

#include <QHostAddress>
#include <QPointer>
#include <QString>

#include <memory>

class CommonDriver;
class lcTcpSocketIOInterface;
struct DriverKind;

// One unit's link and the driver of one module on it.
class CtlModule
{
public:
    CtlModule(QHostAddress const& host, quint16 port, int timeoutMs);
    ~CtlModule();

    // Opens the link; false with the reason.
    bool connectUnit(QString* error);
    lcTcpSocketIOInterface* link() const { return m_link.get(); }

    // Asks the module at `address` for its type string and sets up the driver of
    // its kind. False with the reason when the module does not answer.
    bool open(quint8 address, int attempts, QString* error);
    // After open(): null for a kind the table does not know.
    const DriverKind* kind() const { return m_kind; }
    QString typeString() const { return m_type; }
    // The driver of the kind, or a common one for an unknown kind.
    CommonDriver* driver() const { return m_driver; }

private:
    QString where() const;

    QHostAddress m_host;
    quint16 m_port;
    int m_timeoutMs;
    std::unique_ptr<lcTcpSocketIOInterface> m_link;
    QPointer<CommonDriver> m_driver;
    const DriverKind* m_kind = nullptr;
    QString m_type;
};

#endif // CTLMODULE_H

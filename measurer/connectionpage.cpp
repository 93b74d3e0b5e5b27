/*
 * Identifies the module at the chosen unit and device address and installs a driver of its kind. A
 * press of Initialize is queued through the session's whenIdle, and initialize() then points the
 * shared link at the unit, asks a probe CommonDriver for the device info, and replaces the
 * session's driver by one picked from the reported type text. For SSPD modules it also enables the
 * first four actions and reads the counter parameters. After every wait it checks that the window
 * still exists and is not closing before touching any widget.
 */
#include "connectionpage.h"

#include "counterpage.h"
#include "deviceinfotext.h"
#include "lctcpsocketiointerface.h"
#include "measurersession.h"
#include "measurersettings.h"
#include "qcustomlib.h"
#include "ui_mainwindow.h"

#include <QScopeGuard>

ConnectionPage::ConnectionPage(MeasurerSession* session, CounterPage* counter,
                               LumicratePicker::Discovery discovery)
    : QObject(session), m_session(session), m_counter(counter),
      m_picker(new LumicratePicker(session->ui->cbTcpIpAddress, session->window))
{
    // A discovery that tests false leaves the picker's own in place.
    if (discovery)
        m_picker->setDiscovery(std::move(discovery));
    QSettings settings = measurerSettings();
    m_tcpAddress = settings.value(QStringLiteral("TcpAddress"), QString()).toString();
    session->ui->sbDeviceAddress->setValue(
        settings.value(QStringLiteral("DeviceAddress"), 0).toInt());
    // The list is filled first so that the saved address can be found and selected in it.
    updateLumicrateList();
    m_picker->selectAddress(m_tcpAddress);
}

void ConnectionPage::updateLumicrateList()
{
    m_picker->updateLumicrateList();
}

void ConnectionPage::activated(QString const& text)
{
    m_picker->activated(text);
}

void ConnectionPage::releaseDrivers()
{
    // Both pointers are QPointers, so either may already be null; deleting null does nothing.
    delete m_identifier.data();
    delete m_session->driver.data();
}

void ConnectionPage::setControlsEnabled(bool enabled)
{
    Ui::MainWindow* ui = m_session->ui;
    ui->pbInitialize->setEnabled(enabled);
    ui->lwActions->setEnabled(enabled);
    ui->cbTcpIpAddress->setEnabled(enabled);
    ui->sbDeviceAddress->setEnabled(enabled);
}

void ConnectionPage::initializeClicked()
{
    // Modifiers are taken at the press, because initialize() runs later, when the keys may be
    // released.
    Qt::KeyboardModifiers const modifiers =
        m_session->keyboardModifiers ? m_session->keyboardModifiers() : Qt::KeyboardModifiers();
    // A press while one is queued or running, or while closing, is dropped.
    if (m_initializing || m_initializeQueued || m_session->closing)
        return;
    m_initializeQueued = true;
    setControlsEnabled(false);
    m_session->whenIdle([this, modifiers] {
        m_initializeQueued = false;
        initialize(modifiers);
    });
}

void ConnectionPage::initialize(Qt::KeyboardModifiers modifiers)
{
    MeasurerSession* const s = m_session;
    if (s->closing)
        return;
    m_initializing = true;
    setControlsEnabled(false);
    MeasurerSession::Busy busy(s);
    Ui::MainWindow* const ui = s->ui;
    // Returns taken after a wait on a dead or closing window skip finish(), leaving every widget
    // untouched.
    auto finish = [this] {
        m_initializing = false;
        setControlsEnabled(true);
    };

    QString const address = ui->cbTcpIpAddress->currentText();
    int const deviceAddress = ui->sbDeviceAddress->value();

    // The probe has no parent: the scope guard deletes it on every return, and m_identifier lets
    // releaseDrivers() delete it during a wait, after which the QPointer is null and the guard
    // deletes nothing.
    QPointer<CommonDriver> const identifier(new CommonDriver(nullptr));
    m_identifier = identifier;
    auto const releaseIdentifier = qScopeGuard([identifier] { delete identifier.data(); });

    s->link->setAddress(convertToHostAddress(normaliseUnitAddress(address)));
    s->link->setPort(s->unitPort);
    identifier->setIOInterface(s->link);
    identifier->setDevAddress(quint8(deviceAddress));

    // Waits on the unit; the window may close meanwhile.
    bool const identified = identifier->getDeviceInfo();
    if (!busy.windowAlive() || s->closing)
        return;
    // A null identifier means releaseDrivers() deleted the probe while it waited.
    if (!identified || !identifier) {
        ui->lbStatus->setText(s->link->isUnitLost()
                                  ? unitLostStatusText()
                                  : QStringLiteral("Status: Error at getDeviceInfo function"));
        finish();
        return;
    }

    if (CommonDriver* old = s->driver.data()) {
        // Nothing waits on it: Initialize runs only when no other call does.
        disconnect(s->link, nullptr, old, nullptr);
        // Disconnected first, so the link's signals no longer reach a driver that is only waiting
        // for deletion.
        old->deleteLater();
    }
    s->driver = nullptr;

    QString const type = identifier->deviceType()->currentValue();
    CommonDriver* fresh = nullptr;
    // The first matching name wins: a type text containing "LC4SDM1" gets the M1 driver and shows
    // the HF mode box.
    if (type.contains(QLatin1String("LC4SDM0"))) {
        s->moduleKind = MeasurerSession::SspdM0;
        fresh = new SspdDriverM0(s->window);
        ui->cbHFMode->hide();
    } else if (type.contains(QLatin1String("LC4SDM1"))) {
        s->moduleKind = MeasurerSession::SspdM1;
        fresh = new SspdDriverM1(s->window);
        ui->cbHFMode->show();
    } else {
        s->moduleKind = MeasurerSession::OtherModule;
        fresh = new CommonDriver(s->window);
    }
    fresh->setIOInterface(s->link);
    fresh->setDevAddress(identifier->devAddress());
    s->driver = fresh;

    bool ok = false;
    fresh->init()->executeSync(&ok, 1);
    // A null probe here again means releaseDrivers() ran during init.
    if (!busy.windowAlive() || s->closing || !identifier)
        return;
    if (!ok) {
        ui->lbStatus->setText(s->link->isUnitLost()
                                  ? unitLostStatusText()
                                  : QStringLiteral("Status: Error at init function"));
        finish();
        return;
    }

    QString status = deviceInfoStatusText(*identifier);

    QListWidget* list = ui->lwActions;
    // Actions past the first four, such as "Secret Params" added by an earlier Initialize, are
    // removed so they never pile up.
    while (list->count() > 4)
        delete list->takeItem(4);
    bool const sspd =
        s->moduleKind == MeasurerSession::SspdM0 || s->moduleKind == MeasurerSession::SspdM1;
    for (int i = 0; i < 4; ++i)
        list->item(i)->setFlags(sspd ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags);

    if (!sspd) {
        ui->lbStatus->setText(status);
        finish();
        return;
    }

    // Only exactly Alt with Meta adds the item; any other combination does not.
    if (modifiers == (Qt::AltModifier | Qt::MetaModifier)) {
        status += QStringLiteral("<br>Secret Mode Activated");
        auto* item = new QListWidgetItem(QStringLiteral("Secret Params"));
        item->setFont(list->item(3)->font());
        list->addItem(item);
    }
    ui->lbStatus->setText(status);

    // Runs inside this call's turn, not queued behind it.
    m_counter->readParams();
    if (!busy.windowAlive() || s->closing)
        return;

    // The address pair is saved only when an SSPD module was identified, initialised and read.
    m_tcpAddress = address;
    QSettings settings = measurerSettings();
    settings.setValue(QStringLiteral("TcpAddress"), address);
    settings.setValue(QStringLiteral("DeviceAddress"), deviceAddress);
    finish();
}

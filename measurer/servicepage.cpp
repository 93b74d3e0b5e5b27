/*
 * Drives the service page: it reads and writes the module's PID switch on demand, and runs a
 * repeating reading that can append each sample to a file. Every module call is queued through the
 * session and wrapped in a Busy guard. Each result reaches the form only if the window, the
 * session and the same driver survived the synchronous wait. The repeating reading takes over the
 * session's single-shot timer after stopRefresh, and each tick restarts the timer only while its
 * generation is still current.
 */
#include "servicepage.h"

#include "lclogging.h"
#include "measurerformat.h"
#include "measurersession.h"
#include "sweepdatafile.h"
#include "ui_mainwindow.h"

#include <QTimer>

ServicePage::ServicePage(MeasurerSession* session) : QObject(session), m_session(session) {}

void ServicePage::readPid()
{
    m_session->whenIdle([this] {
        MeasurerSession::Busy busy(m_session);
        m_session->withSspd([&](auto* d) {
            bool ok = false;
            // The read is synchronous. Clicks and ticks that arrive while it waits are queued
            // behind this handler.
            bool const on = d->PIDEnableStatus()->getValueSync(&ok, 5);
            // The driver may have been replaced, or the window closed, during the wait. In that
            // case nothing is written to the form.
            if (!busy.alive())
                return;
            Ui::MainWindow* const ui = m_session->ui;
            if (ok) {
                ui->cbPID->setChecked(on);
                ui->lbSecretStatus->setText(QStringLiteral("Success"));
            } else {
                ui->lbSecretStatus->setText(
                    QStringLiteral("Error at PIDEnableStatus()->getValueSequence"));
            }
        });
    });
}

void ServicePage::writePid(bool on)
{
    m_session->whenIdle([this, on] {
        MeasurerSession::Busy busy(m_session);
        m_session->withSspd([&](auto* d) {
            bool ok = false;
            d->PIDEnableStatus()->setValueSync(on, &ok, 5);
            if (!busy.alive())
                return;
            m_session->ui->lbSecretStatus->setText(
                ok ? QStringLiteral("Success")
                   : QStringLiteral("Error at PIDEnableStatus()->setValueSequence"));
        });
    });
}

void ServicePage::readingClicked()
{
    // Stops whatever page refresh ran before. This also happens when the button was just
    // unchecked, which is how the reading ends.
    m_session->stopRefresh();
    if (!m_session->ui->pbReading->isChecked())
        return;
    // restartRefresh is called later without a period, so this interval is the one every following
    // restart uses.
    m_session->timer->setInterval(periodMs);
    connect(m_session->timer, &QTimer::timeout, this, &ServicePage::updateSecureData);
    updateSecureData();
}

void ServicePage::updateSecureData()
{
    m_session->whenIdleInThisRefresh([this](int generation) { tick(generation); });
}

void ServicePage::tick(int generation)
{
    qCDebug(lcMeasurer) << m_ticks++;
    MeasurerSession* const s = m_session;
    MeasurerSession::Busy busy(s);
    // Stays empty when the read fails, the driver changed, or recording is off; then nothing is
    // appended.
    QByteArray line;
    s->withSspd([&](auto* d) {
        bool ok = false;
        auto const data = d->data()->getValueSync(&ok, 5);
        if (!busy.alive())
            return;
        if (!ok) {
            s->showUnitLost(s->ui->lbSecretStatus);
            return;
        }
        s->ui->lbSecretStatus->setText(serviceReadingText(data));
        if (s->ui->pbRecording->isChecked())
            line = recordLine(data);
    });
    // The check is windowAlive rather than alive. After a driver swap the refresh still restarts,
    // so the reading goes on with the new module.
    if (!busy.windowAlive())
        return;
    if (!line.isEmpty())
        record(line);
    // Checked again because record may have shown a modal warning, and the window can close during
    // it.
    if (busy.windowAlive())
        s->restartRefresh(generation);
}

void ServicePage::record(QByteArray const& line)
{
    QString error;
    if (appendToFile(m_recordFileName, line, &error))
        return;
    // Stop trying at every tick: the operator chooses a file again.
    m_session->ui->pbRecording->setChecked(false);
    if (m_session->warningDialog)
        m_session->warningDialog(
            m_session->window, QStringLiteral("Warning"),
            QStringLiteral("Can't write the record file %1: %2. Recording stopped.")
                .arg(m_recordFileName, error));
}

void ServicePage::recordingClicked()
{
    Ui::MainWindow* const ui = m_session->ui;
    if (!ui->pbRecording->isChecked())
        return;
    // The save dialog runs its own event loop, and the page may be destroyed before the dialog
    // returns.
    QPointer<ServicePage> const self(this);
    QString const fileName =
        m_session->saveFileDialog
            ? m_session->saveFileDialog(m_session->window, QStringLiteral("Save File..."),
                                        QStringLiteral("output.txt"),
                                        QStringLiteral("Text files (*.txt)"))
            : QString();
    if (!self)
        return;
    // A cancelled dialog unchecks Recording. The ticks then produce no line, whatever name was
    // kept from before.
    if (fileName.isEmpty())
        ui->pbRecording->setChecked(false);
    else
        m_recordFileName = fileName;
}

/*
 * Drives the SSPD control page for either driver modification through generic lambdas passed to
 * withSspd; isM1 selects, at compile time, the parts only M1 has. The periodic refresh reads one
 * data record, mirrors its readings and status bits onto the form, and then restarts the session
 * timer for the same generation. Each setter queues one synchronous write behind any waiting
 * handler. switchComparator reads the status, changes only the comparator mask bits, and writes it
 * back.
 */
#include "sspdcontrolpage.h"

#include "lclogging.h"
#include "measurerformat.h"
#include "measurersession.h"
#include "sspdsweepstep.h"
#include "ui_mainwindow.h"

#include <type_traits>

namespace {

// True only for the M1 driver. The pointer is stripped first because the lambdas receive a driver
// pointer.
template <typename Driver>
constexpr bool isM1 = std::is_same_v<std::remove_pointer_t<Driver>, SspdDriverM1>;

} // namespace

SspdControlPage::SspdControlPage(MeasurerSession* session) : QObject(session), m_session(session) {}

void SspdControlPage::updateData()
{
    m_session->whenIdleInThisRefresh([this](int generation) { refresh(generation); });
}

void SspdControlPage::refresh(int generation)
{
    MeasurerSession* const s = m_session;
    MeasurerSession::Busy busy(s);
    Ui::MainWindow* const ui = s->ui;
    s->withSspd([&](auto* d) {
        bool ok = false;
        auto const data = d->data()->getValueSync(&ok, 5);
        // After the wait, the form is touched only if the same driver is still in place and the
        // window is not closing.
        if (!busy.alive())
            return;
        if (!ok) {
            qCDebug(lcMeasurer) << "error at getting data";
            s->showUnitLost(ui->lbData);
            return;
        }
        using Status = decltype(data.status);
        ui->lbData->setText(controlReadingText(data));
        // setChecked does not emit clicked, so mirroring the status here sends nothing back to the
        // module.
        ui->cbShort->setChecked(data.status.bit(Status::shortEnableBit));
        ui->cbAmplifier->setChecked(data.status.bit(Status::amplifierEnableBit));
        ui->cbComparator->setChecked(data.status.bit(Status::cmpLatchEnableBit));
        if constexpr (isM1<decltype(d)>)
            ui->cbHFMode->setChecked(data.status.bit(Status::highFrequencyModeEnableBit));
    });
    // The timer restarts even after a failed read, so the reading keeps trying. It does not
    // restart once the window is gone.
    if (busy.windowAlive())
        s->restartRefresh(generation);
}

void SspdControlPage::setBiasCurrent(double microAmps)
{
    m_session->whenIdle([this, microAmps] {
        MeasurerSession::Busy busy(m_session);
        // Converts the form's microamps to amps for the driver: 12.5 uA becomes 1.25e-5 A. The
        // result of the write is not checked.
        m_session->withSspd(
            [&](auto* d) { d->current()->setValueSync(float(microAmps * 1e-6), nullptr, 5); });
    });
}

void SspdControlPage::setComparatorLevel(double volts)
{
    m_session->whenIdle([this, volts] {
        MeasurerSession::Busy busy(m_session);
        m_session->withSspd(
            [&](auto* d) { d->cmpReferenceLevel()->setValueSync(float(volts), nullptr, 5); });
    });
}

void SspdControlPage::setSwitch(Switch which, bool on)
{
    m_session->whenIdle([this, which, on] {
        MeasurerSession::Busy busy(m_session);
        m_session->withSspd([&](auto* d) {
            bool ok = false;
            switch (which) {
            case ShortSwitch:
                d->shortEnable()->setValueSync(on, &ok, 1);
                // A failure is only logged. The next refresh sets the box to the state the module
                // reports.
                if (!ok)
                    qCDebug(lcMeasurer) << "can't set short";
                break;
            case AmplifierSwitch:
                d->amplifierEnable()->setValueSync(on, &ok, 1);
                if (!ok)
                    qCDebug(lcMeasurer) << "can't set amplifier";
                break;
            case HfModeSwitch:
                // On M0 nothing is sent: ok stays false, and "can't set HF Mode" is logged.
                if constexpr (isM1<decltype(d)>)
                    d->highFrequencyModeEnable()->setValueSync(on, &ok, 1);
                if (!ok)
                    qCDebug(lcMeasurer) << "can't set HF Mode";
                break;
            }
        });
    });
}

void SspdControlPage::switchComparator(bool on)
{
    m_session->whenIdle([this, on] {
        MeasurerSession::Busy busy(m_session);
        m_session->withSspd([&](auto* d) {
            bool ok = false;
            // The status is read first, so the bits outside the mask keep the values the module
            // reports at this moment.
            auto status = d->status()->getValueSync(&ok, 1);
            if (!busy.alive())
                return;
            if (!ok) {
                qCDebug(lcMeasurer) << "can't get Driver Status";
                return;
            }
            constexpr quint8 mask = SspdMasks<std::remove_pointer_t<decltype(d)>>::comparator;
            // Only the mask's bits change. With a status of 0b10000001 and a hypothetical mask of
            // 0b00000110, on gives 0b10000111 and off gives 0b10000001.
            status.byte = on ? quint8(status.byte | mask) : quint8(status.byte & ~mask);
            // A status change the module makes between the read above and this write is
            // overwritten.
            d->status()->setValueSync(status, &ok, 5);
            if (!ok)
                qCDebug(lcMeasurer) << "can't set device status";
        });
    });
}

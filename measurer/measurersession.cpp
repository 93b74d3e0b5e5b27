/*
 * Holds the state that every measurer page shares, and the helpers the pages call around it.
 * Refresh ticks go through the exchange queue tagged with a generation counter. stopRefresh bumps
 * that counter, so a tick queued before a stop finds a different generation: it neither runs nor
 * restarts the single-shot timer. The dialogs and the keyboard query are stored as replaceable
 * functions, set here to Qt's defaults. Saving writes the file atomically and reports a failure
 * through the warning function.
 */
#include "measurersession.h"

#include "atomicfile.h"
#include "deviceinfotext.h"
#include "lctcpsocketiointerface.h"
#include "measurersettings.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <qcustomplot.h>

MeasurerSession::MeasurerSession(Ui::MainWindow* ui, QWidget* window)
    : QObject(window), ui(ui), window(window), link(new lcTcpSocketIOInterface(window)),
      queue(new ExchangeQueue(this)), timer(new QTimer(window))
{
    // The dialogs are replaceable. Their callers check for an empty function and treat that case
    // as a cancelled dialog.
    saveFileDialog = [](QWidget* parent, QString const& caption, QString const& fileName,
                        QString const& filter) {
        return QFileDialog::getSaveFileName(parent, caption, fileName, filter);
    };
    warningDialog = [](QWidget* parent, QString const& title, QString const& text) {
        QMessageBox::warning(parent, title, text);
    };
    keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    // The timer is single-shot. Each page tick restarts it through restartRefresh once its
    // exchange is done, so ticks cannot pile up while a call waits.
    timer->setSingleShot(true);
    // A coarse timer may end a sweep point's two counter periods 5 % early.
    timer->setTimerType(Qt::PreciseTimer);
}

void MeasurerSession::whenIdle(std::function<void()> action)
{
    // Once closing is set, new actions are dropped instead of queued.
    if (!closing)
        queue->whenIdle(std::move(action));
}

void MeasurerSession::stopRefresh()
{
    timer->stop();
    // Removes every page's timeout connection, so the next page connects its own tick to a clean
    // timer.
    disconnect(timer, &QTimer::timeout, nullptr, nullptr);
    // Example: a tick queued at generation 3 runs after a stop has moved the counter to 4, and is
    // skipped.
    ++m_refreshGeneration;
}

void MeasurerSession::whenIdleInThisRefresh(std::function<void(int generation)> tick)
{
    int const generation = m_refreshGeneration;
    whenIdle([this, generation, tick = std::move(tick)] {
        if (generation == m_refreshGeneration)
            tick(generation);
    });
}

void MeasurerSession::restartRefresh(int generation, int periodMs)
{
    if (closing || generation != m_refreshGeneration)
        return;
    // A non-positive period restarts the timer with the interval set last, for example the service
    // page's 500 ms set in readingClicked.
    if (periodMs > 0)
        timer->start(periodMs);
    else
        timer->start();
}

void MeasurerSession::saveDataFile(QString const& settingsKey, QString const& defaultName,
                                   std::function<QByteArray()> const& bytes)
{
    // The file dialog runs its own event loop. This guard tells whether the session was destroyed
    // before the dialog returned.
    QPointer<MeasurerSession> const self(this);
    QString const last = measurerSettings().value(settingsKey, defaultName).toString();
    QString const fileName = saveFileDialog ? saveFileDialog(window, QStringLiteral("Save data..."),
                                                             last, QStringLiteral("data (*.txt)"))
                                            : QString();
    if (!self || fileName.isEmpty())
        return;
    measurerSettings().setValue(settingsKey, fileName);
    QString error;
    // The data as they are once the name is chosen: a sweep may have gone on meanwhile.
    if (!writeFileAtomically(fileName, bytes(), &error) && warningDialog)
        warningDialog(window, QStringLiteral("Warning"),
                      QStringLiteral("Can't save data to %1: %2").arg(fileName, error));
}

void MeasurerSession::showUnitLost(QLabel* label) const
{
    if (link->isUnitLost())
        label->setText(unitLostStatusText());
}

void MeasurerSession::stylePlot(QCustomPlot* plot) const
{
    QPalette const palette = window->palette();
    QColor const text = palette.color(QPalette::Text);
    plot->setBackground(palette.brush(QPalette::Base));
    for (QCPAxis* axis : plot->axisRect()->axes()) {
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
    }
}

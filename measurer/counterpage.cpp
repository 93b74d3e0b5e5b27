/*
 * Draws the count rate on a strip chart fed by CountRateMonitor, which works on the session's
 * queue and timer and reports each reading, an unknown rate or a failed read. enter() and leave()
 * start and stop the monitor; each reading goes through showRate(), which appends the point, keeps
 * the x axis a fixed 30-second window, applies the y range by the auto-scale setting and trims old
 * points. The context menu switches auto scale and the range boxes, clears the data, saves it or
 * exports the plot. readParams() and setParams() read and set the module's time constant.
 */
#include "counterpage.h"

#include "countratemonitor.h"
#include "deviceinfotext.h"
#include "fixedsteptimeticker.h"
#include "lclogging.h"
#include "measurersession.h"
#include "plotexport.h"
#include "sweepdatafile.h"
#include "ui_mainwindow.h"

#include <QMenu>

#include <qcustomplot.h>

CounterPage::CounterPage(MeasurerSession* session)
    : QObject(session), m_session(session),
      m_monitor(new CountRateMonitor(session->queue, session->timer, this))
{
    QCustomPlot* plot = session->ui->wCounterPlot;
    plot->addGraph()->setPen(QPen(session->window->palette().color(QPalette::Highlight), 3));
    auto ticker = QSharedPointer<FixedStepTimeTicker>::create(10.0);
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    plot->xAxis->setTicker(ticker);
    plot->axisRect()->setupFullAxesBox(true);
    session->stylePlot(plot);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(m_monitor, &CountRateMonitor::rateMeasured, this, &CounterPage::showRate);
    connect(m_monitor, &CountRateMonitor::rateUnknown, this,
            [this] { m_session->ui->lbCounts->setText(QStringLiteral("Counts per second: n/a")); });
    // Only a lost unit changes the label; other failed reads leave the last rate shown.
    connect(m_monitor, &CountRateMonitor::readFailed, this, [this](bool unitLost) {
        if (unitLost)
            m_session->ui->lbCounts->setText(unitLostStatusText());
    });
}

void CounterPage::enter()
{
    // The driver is set again each time because Initialize may have replaced it.
    m_monitor->setDriver(m_session->driver);
    m_monitor->start();
}

void CounterPage::leave()
{
    m_monitor->stop();
}

void CounterPage::updateCountsGraph()
{
    qCDebug(lcMeasurer) << "MainWindow::updateCountsGraph";
    m_monitor->setDriver(m_session->driver);
    m_monitor->readNow();
}

void CounterPage::showRate(QPointF point)
{
    double const t = point.x();
    QCustomPlot* plot = m_session->ui->wCounterPlot;
    QCPGraph* graph = plot->graph(0);
    graph->addData(t, point.y());
    plot->rescaleAxes(true);
    // The x range overrides the rescale: for t = 100 the axis shows 72 to 102, 28 seconds back and
    // 2 ahead.
    plot->xAxis->setRange(t - 28, t + 2);
    // The y range from rescaleAxes() is either copied to the spin boxes or replaced by their
    // values.
    controlAutoScale();
    // Points older than keptSeconds are dropped so the data cannot grow without bound.
    graph->data()->removeBefore(t - CountRateMonitor::keptSeconds);
    plot->replot(QCustomPlot::rpQueuedReplot);
    m_session->ui->lbCounts->setText(
        QStringLiteral("Counts per second: %1").arg(point.y(), 0, 'g', 6));
}

void CounterPage::controlAutoScale()
{
    Ui::MainWindow* const ui = m_session->ui;
    QCPAxis* y = ui->wCounterPlot->yAxis;
    // In auto mode the boxes follow the plot instead of setting it.
    if (m_autoScale) {
        ui->SB_YMin->setValue(y->range().lower);
        ui->SB_YMax->setValue(y->range().upper);
        return;
    }
    // Keeps the maximum above the minimum: min 5 and max 5 makes the minimum 4. Should the box
    // clamp that, the second test raises the maximum instead.
    if (ui->SB_YMax->value() <= ui->SB_YMin->value())
        ui->SB_YMin->setValue(ui->SB_YMax->value() - 1);
    if (ui->SB_YMin->value() >= ui->SB_YMax->value())
        ui->SB_YMax->setValue(ui->SB_YMin->value() + 1);
    y->setRange(ui->SB_YMin->value(), ui->SB_YMax->value());
}

void CounterPage::setAutoScale(bool isAuto)
{
    qCDebug(lcMeasurer) << "MainWindow::setAutoScaleCounterPlot";
    m_autoScale = isAuto;
    setRangesVisible(!isAuto);
    m_session->ui->SB_YMin->setEnabled(!isAuto);
    m_session->ui->SB_YMax->setEnabled(!isAuto);
}

void CounterPage::setRangesVisible(bool isVisible)
{
    Ui::MainWindow* const ui = m_session->ui;
    m_rangesVisible = isVisible;
    ui->L_YMin->setVisible(isVisible);
    ui->SB_YMin->setVisible(isVisible);
    ui->L_YMax->setVisible(isVisible);
    ui->SB_YMax->setVisible(isVisible);
}

void CounterPage::contextMenuRequest(QPoint pos)
{
    QCustomPlot* plot = m_session->ui->wCounterPlot;
    auto* menu = new QMenu(m_session->window);
    // The menu deletes itself when closed, so each request builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* autoScale = menu->addAction(QStringLiteral("Auto scale"));
    autoScale->setCheckable(true);
    autoScale->setChecked(m_autoScale);
    connect(autoScale, &QAction::toggled, this, &CounterPage::setAutoScale);
    QAction* ranges = menu->addAction(QStringLiteral("Show Y range"));
    ranges->setCheckable(true);
    ranges->setChecked(m_rangesVisible);
    connect(ranges, &QAction::toggled, this, &CounterPage::setRangesVisible);
    connect(menu->addAction(QStringLiteral("Clear")), &QAction::triggered, this, [this, plot] {
        plot->graph(0)->data()->clear();
        // The monitor's own points are cleared too, not only the graph's.
        m_monitor->clear();
        plot->replot();
    });
    connect(menu->addAction(QStringLiteral("Save data")), &QAction::triggered, this,
            &CounterPage::saveCounterData);
    addPlotExportActions(menu, plot, {m_session->saveFileDialog, m_session->warningDialog});
    menu->popup(plot->mapToGlobal(pos));
}

void CounterPage::readParamsClicked()
{
    // Queued behind any handler that waits, like Initialize.
    m_session->whenIdle([this] { readParams(); });
}

void CounterPage::readParams()
{
    MeasurerSession::Busy busy(m_session);
    // The lambda is generic over the driver type it receives.
    m_session->withSspd([&](auto* d) {
        bool ok = false;
        auto const params = d->params()->getValueSync(&ok, 5);
        // The page or window may be gone after the wait.
        if (!busy.alive())
            return;
        if (ok)
            m_session->ui->sbTimeConst->setValue(double(params.timeConst));
        else
            qCDebug(lcMeasurer) << "can't read params";
    });
}

void CounterPage::setParams(double seconds)
{
    // Uses the current driver, which Initialize may have replaced.
    m_monitor->setDriver(m_session->driver);
    m_monitor->setTimeConstant(seconds);
}

void CounterPage::saveCounterData()
{
    QCustomPlot* plot = m_session->ui->wCounterPlot;
    m_session->saveDataFile(
        QStringLiteral("LastCounterFileName"), QStringLiteral("/counts.txt"), [plot] {
            QCPRange const range = plot->xAxis->range();
            QVector<QPointF> points;
            QSharedPointer<QCPGraphDataContainer> const data = plot->graph(0)->data();
            // Only points inside the visible x range are written.
            for (auto it = data->findBegin(range.lower, false);
                 it != data->findEnd(range.upper, false); ++it)
                points.append(QPointF(it->key, it->value));
            return counterDataFileBytes(points);
        });
}

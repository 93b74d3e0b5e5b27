/*
 * Runs the counts sweep of the sweep page and plots its points against a logarithmic counts axis.
 * start reads the settings from the form, stops the page refresh, and hands the session's driver,
 * queue and timer to a new CountsSweep. It adds a new graph each time. The sweep reports points,
 * status texts and its end through signals; finished deletes it and gives the controls back. The
 * context menu clears or saves the graphs, or exports the plot.
 */
#include "sweeppage.h"

#include "lclogging.h"
#include "measurersession.h"
#include "plotexport.h"
#include "sweepdatafile.h"
#include "ui_mainwindow.h"

#include <QMenu>

#include <qcustomplot.h>

SweepPage::SweepPage(MeasurerSession* session) : QObject(session), m_session(session)
{
    QCustomPlot* plot = session->ui->wMeasurerPlot;
    plot->yAxis->setScaleType(QCPAxis::stLogarithmic);
    plot->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    // "eb" shows each label as a base with an exponent; precision 0 gives labels such as 10^3.
    plot->yAxis->setNumberFormat(QStringLiteral("eb"));
    plot->yAxis->setNumberPrecision(0);
    session->stylePlot(plot);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
}

void SweepPage::typeChanged(int index)
{
    Ui::MainWindow* const ui = m_session->ui;
    // Index 1 uses volts; every other index uses microamps. The trigger is always in volts.
    QString const unit = index == 1 ? QStringLiteral("V") : QStringLiteral("uA");
    ui->lbStart->setText(QStringLiteral("Start, ") + unit);
    ui->lbStop->setText(QStringLiteral("Stop, ") + unit);
    ui->lbStep->setText(QStringLiteral("Step, ") + unit);
    ui->lbTrigger->setText(QStringLiteral("Trigger, V"));
}

void SweepPage::enableControls(bool enable)
{
    Ui::MainWindow* const ui = m_session->ui;
    ui->sbStart->setEnabled(enable);
    ui->sbStep->setEnabled(enable);
    ui->sbStop->setEnabled(enable);
    ui->sbTrigger->setEnabled(enable);
    ui->cbType->setEnabled(enable);
    ui->pbStart->setEnabled(enable);
    ui->lwActions->setEnabled(enable);
}

void SweepPage::start()
{
    MeasurerSession* const s = m_session;
    // Ignored while a sweep runs, while the window closes, or when no module is initialised, so a
    // second click cannot start a second sweep.
    if (m_sweep || s->closing || !s->driver)
        return;
    Ui::MainWindow* const ui = s->ui;
    QPalette const palette = s->window->palette();
    // A fresh graph for each sweep keeps earlier sweeps' points on the plot, and saveData writes
    // all of them.
    m_graph = ui->wMeasurerPlot->addGraph();
    m_graph->setLineStyle(QCPGraph::lsNone);
    m_graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond,
                                             QPen(palette.color(QPalette::Highlight), 3),
                                             palette.brush(QPalette::Base), 9));
    enableControls(false);
    // The sweep takes the session's timer, so the page refresh has to end first.
    s->stopRefresh();

    CountsSweep::Settings settings;
    settings.type = ui->cbType->currentIndex();
    settings.start = ui->sbStart->value();
    settings.stop = ui->sbStop->value();
    settings.step = ui->sbStep->value();
    settings.trigger = ui->sbTrigger->value();
    // Copied when the sweep starts, so a later change to settlingMs affects only the next sweep.
    settings.settlingMs = s->settlingMs;
    // The page owns the sweep as its Qt child. The sweep receives the driver pointer as it is now.
    m_sweep = new CountsSweep(s->driver, s->queue, s->timer, this);
    connect(m_sweep, &CountsSweep::pointMeasured, this, &SweepPage::addPoint);
    connect(m_sweep, &CountsSweep::statusChanged, this, [this](QString const& text) {
        m_session->ui->lbMeasurerStatus->setText(QStringLiteral("Status: ") + text);
    });
    connect(m_sweep, &CountsSweep::finished, this, &SweepPage::finished);
    m_sweep->start(settings);
}

void SweepPage::addPoint(QPointF point)
{
    if (!m_graph)
        return;
    m_graph->addData(point.x(), point.y());
    QCustomPlot* plot = m_session->ui->wMeasurerPlot;
    // true limits the rescale to visible graphs.
    plot->rescaleAxes(true);
    // A little room around the data, so that the outermost diamonds are whole.
    plot->xAxis->scaleRange(1.06);
    plot->yAxis->scaleRange(1.15);
    // A queued replot merges the points that arrive in one event-loop pass into a single redraw.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void SweepPage::finished(CountsSweep::End, QString const& text)
{
    // Deleted later because finished runs from the sweep's own signal.
    m_sweep->deleteLater();
    m_sweep = nullptr;
    enableControls(true);
    // The points measured so far stay in the graph, ready to be saved.
    if (!text.isEmpty())
        m_session->ui->lbMeasurerStatus->setText(QStringLiteral("Status: ") + text);
}

void SweepPage::stop()
{
    if (m_sweep)
        m_sweep->stop();
    // The controls come back at once, before finished arrives. start still refuses while m_sweep
    // is set.
    enableControls(true);
}

void SweepPage::contextMenuRequest(QPoint pos)
{
    QCustomPlot* plot = m_session->ui->wMeasurerPlot;
    // An empty plot gets no menu.
    if (plot->graphCount() == 0)
        return;
    auto* menu = new QMenu(m_session->window);
    // The menu deletes itself once it is closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* clear = menu->addAction(QStringLiteral("Clear"));
    // The running sweep appends to the newest graph.
    clear->setEnabled(!m_sweep);
    connect(clear, &QAction::triggered, this, &SweepPage::deleteMeasureData);
    connect(menu->addAction(QStringLiteral("Save data")), &QAction::triggered, this,
            &SweepPage::saveData);
    addPlotExportActions(menu, plot, {m_session->saveFileDialog, m_session->warningDialog});
    menu->popup(plot->mapToGlobal(pos));
}

void SweepPage::deleteMeasureData()
{
    qCDebug(lcMeasurer) << "MainWindow::deleteMeasureData";
    // Clears every graph, including the running sweep's. m_graph is a QPointer, so it becomes null
    // and addPoint drops any later points.
    m_session->ui->wMeasurerPlot->clearGraphs();
    m_session->ui->wMeasurerPlot->replot();
    if (m_sweep) {
        m_sweep->stop();
        m_session->ui->lbMeasurerStatus->setText(
            QStringLiteral("Status: Sweep stopped: its data were cleared"));
    }
}

void SweepPage::saveData()
{
    qCDebug(lcMeasurer) << "MainWindow::saveData";
    QCustomPlot* plot = m_session->ui->wMeasurerPlot;
    m_session->saveDataFile(
        QStringLiteral("LastFileName"), QStringLiteral("/untitled.txt"), [plot] {
            QList<QVector<QPointF>> graphs;
            for (int i = 0; i < plot->graphCount(); ++i) {
                QVector<QPointF> points;
                QSharedPointer<QCPGraphDataContainer> const data = plot->graph(i)->data();
                for (auto it = data->constBegin(); it != data->constEnd(); ++it)
                    points.append(QPointF(it->key, it->value));
                graphs.append(points);
            }
            // One list of points per graph, in graph order.
            return sweepDataFileBytes(graphs);
        });
}

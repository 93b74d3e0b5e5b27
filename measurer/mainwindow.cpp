/*
 * Builds the shared MeasurerSession and the five page objects, then forwards each auto-connected
 * slot to the page that handles it. Several members are initialised from the session's fields, so
 * the outside sees the same dialogs, modifier source, port and settling time the pages use. The
 * window's own work is switching pages and shutting down: a page change stops the session's
 * refresh and the counter monitor before starting what the new page needs, and closing or
 * destruction marks the session closing and releases the drivers so no call keeps waiting on the
 * unit.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "connectionpage.h"
#include "counterpage.h"
#include "countratemonitor.h"
#include "lclogging.h"
#include "servicepage.h"
#include "sspdcontrolpage.h"
#include "sweeppage.h"

#include <QCloseEvent>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent, LumicratePicker::Discovery discovery)
    : QWidget(parent), ui(new Ui::MainWindow), m_session(new MeasurerSession(ui, this)),
      saveFileDialog(m_session->saveFileDialog), warningDialog(m_session->warningDialog),
      keyboardModifiers(m_session->keyboardModifiers), unitPort(m_session->unitPort),
      settlingMs(m_session->settlingMs)
{
    qCDebug(lcMeasurer) << "MainWindow::MainWindow";
    ui->setupUi(this);
    ui->splitter->setStretchFactor(0, 0);
    ui->splitter->setStretchFactor(1, 1);
    // The action list gets its maximum width and the rest goes to the pages.
    ui->splitter->setSizes({ui->lwActions->maximumWidth(), width()});
    ui->lwActions->setCurrentRow(0);
    // "Secret Params" in 20 points does not fit the list's 200 pixels otherwise.
    for (int i = 0; i < ui->lwActions->count(); ++i) {
        QFont font = ui->lwActions->item(i)->font();
        font.setStretch(QFont::SemiCondensed);
        ui->lwActions->item(i)->setFont(font);
    }
    ui->wTitle->hide();

    m_counter = new CounterPage(m_session);
    // Created after the counter page, which it needs for reading parameters after Initialize.
    m_connection = new ConnectionPage(m_session, m_counter, std::move(discovery));
    m_control = new SspdControlPage(m_session);
    m_sweep = new SweepPage(m_session);
    m_service = new ServicePage(m_session);
    connect(ui->wCounterPlot, &QWidget::customContextMenuRequested, this,
            &MainWindow::counterContextMenuRequest);
    connect(ui->wMeasurerPlot, &QWidget::customContextMenuRequested, this,
            &MainWindow::measurerContextMenuRequest);
    // Starting in auto scale also hides and disables the range boxes.
    setAutoScaleCounterPlot(true);
}

MainWindow::~MainWindow()
{
    // Calls still waiting end now and find the window gone.
    m_session->closing = true;
    // Drivers are released before the ui is deleted, while waiting calls can still check the
    // closing flag.
    m_connection->releaseDrivers();
    delete ui;
}

LumicratePicker* MainWindow::picker() const
{
    return m_connection->picker();
}

QString MainWindow::tcpAddress() const
{
    return m_connection->tcpAddress();
}

QString MainWindow::recordFileName() const
{
    return m_service->recordFileName();
}

double MainWindow::timeConstMs() const
{
    return m_counter->monitor()->timeConstMs();
}

bool MainWindow::isSweepRunning() const
{
    return m_sweep->isRunning();
}

bool MainWindow::autoScale() const
{
    return m_counter->autoScale();
}

bool MainWindow::rangesVisible() const
{
    return m_counter->rangesVisible();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The flag is set first so that any call returning from a wait during the steps below returns
    // at once.
    m_session->closing = true;
    m_session->stopRefresh();
    m_counter->leave();
    m_sweep->stop();
    // The queue is closed after the monitor and sweep are stopped.
    m_session->queue->close();
    // A call waiting on a silent module would otherwise keep the program for its
    // remaining attempts.
    m_connection->releaseDrivers();
    QWidget::closeEvent(event);
}

void MainWindow::on_stackedWidget_currentChanged(int index)
{
    qCDebug(lcMeasurer) << "MainWindow::on_stackedWidget_currentChanged" << index;
    // Everything that reads periodically stops first, so only the new page's readings run.
    m_session->stopRefresh();
    m_counter->leave();
    switch (index) {
    case 1:
        m_session->timer->setInterval(SspdControlPage::periodMs);
        connect(m_session->timer, &QTimer::timeout, this, &MainWindow::updateData);
        // Read at once so the page shows values without waiting a full period.
        updateData();
        break;
    case 2:
        m_counter->enter();
        break;
    case 3:
        // Entering the sweep page resets its type to the first.
        ui->cbType->setCurrentIndex(0);
        break;
    default:
        break;
    }
}

// Connection page

void MainWindow::on_pbInitialize_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbInitialize_clicked";
    m_connection->initializeClicked();
}

void MainWindow::updateLumicrateList()
{
    m_connection->updateLumicrateList();
}

void MainWindow::on_cbTcpIpAddress_activated(const QString& text)
{
    m_connection->activated(text);
}

// SSPD control page

void MainWindow::updateData()
{
    m_control->updateData();
}

void MainWindow::on_pbSetI_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbSetI_clicked";
    // The current spin box value is sent at the press.
    m_control->setBiasCurrent(ui->sbI->value());
}

void MainWindow::on_pbSetCmp_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbSetCmp_clicked";
    m_control->setComparatorLevel(ui->sbCmp->value());
}

void MainWindow::on_cbShort_clicked(bool checked)
{
    qCDebug(lcMeasurer) << "MainWindow::on_cbShort_clicked" << checked;
    m_control->setSwitch(SspdControlPage::ShortSwitch, checked);
}

void MainWindow::on_cbAmplifier_clicked(bool checked)
{
    qCDebug(lcMeasurer) << "MainWindow::on_cbAmplifier_clicked" << checked;
    m_control->setSwitch(SspdControlPage::AmplifierSwitch, checked);
}

void MainWindow::on_cbHFMode_clicked(bool checked)
{
    qCDebug(lcMeasurer) << "MainWindow::on_cbHFMode_clicked" << checked;
    m_control->setSwitch(SspdControlPage::HfModeSwitch, checked);
}

void MainWindow::on_cbComparator_clicked(bool checked)
{
    qCDebug(lcMeasurer) << "MainWindow::on_cbComparator_clicked" << checked;
    // The comparator goes through its own method instead of setSwitch().
    m_control->switchComparator(checked);
}

// Counter page

void MainWindow::updateCountsGraph()
{
    m_counter->updateCountsGraph();
}

void MainWindow::on_pbReadParams_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbReadParams_clicked";
    m_counter->readParamsClicked();
}

void MainWindow::on_pbSetParams_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbSetParams_clicked";
    // Passes the spin box value as seconds.
    m_counter->setParams(ui->sbTimeConst->value());
}

void MainWindow::counterContextMenuRequest(QPoint pos)
{
    m_counter->contextMenuRequest(pos);
}

void MainWindow::setAutoScaleCounterPlot(bool isAuto)
{
    m_counter->setAutoScale(isAuto);
}

void MainWindow::controlAutoScaleCounter()
{
    m_counter->controlAutoScale();
}

void MainWindow::setRangesVisible(bool isVisible)
{
    m_counter->setRangesVisible(isVisible);
}

// Sweep page

void MainWindow::on_pbStart_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbStart_clicked";
    m_sweep->start();
}

void MainWindow::on_pbStop_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbStop_clicked";
    m_sweep->stop();
}

void MainWindow::enableControlsAtMeasure(bool enable)
{
    m_sweep->enableControls(enable);
}

void MainWindow::on_cbType_currentIndexChanged(int index)
{
    m_sweep->typeChanged(index);
}

void MainWindow::measurerContextMenuRequest(QPoint pos)
{
    m_sweep->contextMenuRequest(pos);
}

void MainWindow::deleteMeasureData()
{
    m_sweep->deleteMeasureData();
}

void MainWindow::saveData()
{
    m_sweep->saveData();
}

// Service page

void MainWindow::on_pbGetSecretParams_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbGetSecretParams_clicked";
    m_service->readPid();
}

void MainWindow::on_pbSetSecretParams_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbSetSecretParams_clicked";
    // Passes the PID box's checked state at the press.
    m_service->writePid(ui->cbPID->isChecked());
}

void MainWindow::on_pbReading_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbReading_clicked";
    m_service->readingClicked();
}

void MainWindow::updateSecureData()
{
    m_service->updateSecureData();
}

void MainWindow::on_pbRecording_clicked()
{
    qCDebug(lcMeasurer) << "MainWindow::on_pbRecording_clicked";
    // The recording page keeps the file name that recordFileName() reports.
    m_service->recordingClicked();
}

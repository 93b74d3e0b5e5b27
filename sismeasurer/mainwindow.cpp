/*
 * Controls a bias-source module in a unit. It probes the module at the chosen device address,
 * enables its pages only for an LC4BS type, and drives voltage, current, mode and short through
 * synchronous calls. While page 1 is shown it polls the readings, and it runs IvSweep to plot I-V
 * points, which can be saved or exported from the plot's menu. Each synchronous exchange is
 * wrapped in a CallScope that counts m_calls. closeEvent refuses to close while calls or a sweep
 * are running, and callEnded or sweepFinished retries the close once the last one ends. Points are
 * drawn in batches by a single-shot replot timer, with the axes rescaled just before each drawing.
 */
#include "mainwindow.h"
#include "atomicfile.h"
#include "lclogging.h"
#include "plotexport.h"
#include "ui_mainwindow.h"

#include "commondriver.h"
#include "deviceinfotext.h"
#include "ivdatafile.h"
#include "ivsweep.h"
#include "lctcpsocketiointerface.h"
#include "measurersettings.h"
#include "qcustomlib.h"
#include "sisbiassourcedriverm0.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QIntValidator>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>

// Counts a synchronous exchange on the stack; the last one to end carries out a
// close that was asked for meanwhile.
class MainWindow::CallScope
{
public:
    // Counting the call disables the Initialize button until the count is back at zero.
    explicit CallScope(MainWindow* window) : m_window(window)
    {
        ++window->m_calls;
        window->updateInitializeButton();
    }
    // If the window is deleted while the exchange waits, the QPointer is null and the count is
    // left alone.
    ~CallScope()
    {
        if (m_window)
            m_window->callEnded();
    }
    // A copy would end the same call twice and drive m_calls below the real count.
    CallScope(CallScope const&) = delete;
    CallScope& operator=(CallScope const&) = delete;

private:
    QPointer<MainWindow> m_window;
};

MainWindow::MainWindow(QWidget* parent, LumicratePicker::Discovery discovery)
    : QWidget(parent), ui(new Ui::MainWindow), m_link(new lcTcpSocketIOInterface(this)),
      m_pollTimer(new QTimer(this)), m_replotTimer(new QTimer(this))
{
    ui->setupUi(this);
    // Wide enough for its longest entry (within its maximum), so no page name is cut
    // off; the window grows to fit when the pages need their own width too.
    ui->lwActions->setMinimumWidth(
        qMin(ui->lwActions->maximumWidth(),
             ui->lwActions->sizeHintForColumn(0) + 2 * ui->lwActions->frameWidth()));
    m_pollTimer->setSingleShot(true);
    // The dialog is a replaceable function member; saveData and the plot export actions both ask
    // it for a file name.
    saveFileDialog = [](QWidget* parent, QString const& caption, QString const& dir,
                        QString const& filter) {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    };

    QSettings settings = measurerSettings();
    m_tcpAddress = settings.value(QStringLiteral("TcpAddress")).toString();
    // With no stored value the device address starts at 0.
    ui->sbDeviceAddress->setValue(settings.value(QStringLiteral("DeviceAddress"), 0).toInt());
    ui->wTitle->hide();

    m_picker = new LumicratePicker(ui->cbTcpIpAddress, this);
    // An empty discovery is not passed on to the picker.
    if (discovery)
        m_picker->setDiscovery(std::move(discovery));
    updateLumicrateList();
    // The list is filled first, so the last saved address can be found in it.
    m_picker->selectAddress(m_tcpAddress);

    preparePlot();
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Wraps any index, negative ones included, into the ten colours: -1 gives ((-1 % 10) + 10) % 10 =
// 9, and 12 gives 2.
QColor MainWindow::graphColor(int index)
{
    static const QColor table[10] = {QColor(0xC0, 0x39, 0x2B), QColor(0x29, 0x80, 0xB9),
                                     QColor(0xD3, 0x54, 0x00), QColor(0x27, 0xAE, 0x60),
                                     QColor(0xF3, 0x9C, 0x12), QColor(0x8E, 0x44, 0xAD),
                                     QColor(0x16, 0xA0, 0x85), QColor(0xE7, 0x4C, 0x3C),
                                     QColor(0x34, 0x98, 0xDB), QColor(0xE6, 0x7E, 0x22)};
    return table[((index % 10) + 10) % 10];
}

void MainWindow::preparePlot()
{
    // The validators only limit what can be typed; planSweep still checks the values.
    ui->leStartSweep->setValidator(new QDoubleValidator(ui->leStartSweep));
    ui->leStopSweep->setValidator(new QDoubleValidator(ui->leStopSweep));
    ui->leStepSweep->setValidator(new QDoubleValidator(ui->leStepSweep));
    ui->leTimeStepSweep->setValidator(new QIntValidator(ui->leTimeStepSweep));

    QCustomPlot* plot = ui->wMeasurerPlot;
    const QPalette palette = QApplication::palette();
    plot->setBackground(QBrush(palette.color(QPalette::Current, QPalette::Base)));
    const QColor text = palette.color(QPalette::Current, QPalette::Text);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
    }
    connect(plot, &QWidget::customContextMenuRequested, this,
            &MainWindow::measurerContextMenuRequest);
    // Points may arrive every millisecond, faster than the plot can be drawn: they
    // are drawn together at most every replotIntervalMs, and the rescale runs once,
    // right before the drawing it is for.
    m_replotTimer->setSingleShot(true);
    m_replotTimer->setInterval(replotIntervalMs);
    connect(m_replotTimer, &QTimer::timeout, plot, [plot] { plot->replot(); });
    // Rescaling only when new points arrived keeps a user's zoom when the plot is redrawn for
    // other reasons.
    connect(plot, &QCustomPlot::beforeReplot, this, [this] {
        if (!m_rescalePending)
            return;
        m_rescalePending = false;
        ui->wMeasurerPlot->rescaleAxes(true);
        // Room for the diamonds at the ends of the curves.
        ui->wMeasurerPlot->xAxis->scaleRange(1.05);
        ui->wMeasurerPlot->yAxis->scaleRange(1.05);
    });
}

void MainWindow::styleGraph(QCPGraph* graph, QColor const& color)
{
    const QPen pen(QBrush(color), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    graph->setPen(pen);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond, pen, QBrush(color), 9));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    ui->lwActions->setFocus();
    ui->lwActions->setCurrentRow(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close is only postponed: m_closeRequested makes callEnded or sweepFinished close the
    // window again later.
    if (m_calls > 0 || m_sweep) {
        // Closing ends the application's loops, and a call still waiting on the
        // stack could then never finish: let it unwind, and a sweep stop and
        // close on the module, first.
        m_closeRequested = true;
        if (m_sweep)
            m_sweep->stop();
        event->ignore();
        return;
    }
    // From here canCall is false and Initialize stays disabled, so no new exchange starts during
    // shutdown.
    m_closed = true;
    m_pollTimer->stop();
    updateInitializeButton();
    QWidget::closeEvent(event);
}

void MainWindow::updateInitializeButton()
{
    // Initialize stays off during any call, because it replaces the driver a waiting call may
    // still use.
    ui->pbInitialize->setEnabled(m_calls == 0 && !m_closed);
}

void MainWindow::callEnded()
{
    --m_calls;
    updateInitializeButton();
    // The close is queued, so it runs after the ending CallScope and its caller have left the
    // stack.
    if (m_calls == 0 && m_closeRequested && !m_closed)
        QTimer::singleShot(0, this, &QWidget::close);
}

bool MainWindow::canCall() const
{
    return m_driver && !m_closed;
}

void MainWindow::updateLumicrateList()
{
    m_picker->updateLumicrateList();
}

void MainWindow::on_cbTcpIpAddress_activated(int index)
{
    m_picker->activated(ui->cbTcpIpAddress->itemText(index));
}

// The first three rows of lwActions are the pages that need a bias source.
void MainWindow::setPageFlags(bool enabled)
{
    const Qt::ItemFlags flags =
        enabled ? Qt::ItemFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled) : Qt::NoItemFlags;
    for (int row = 0; row < 3; ++row)
        ui->lwActions->item(row)->setFlags(flags);
}

void MainWindow::on_pbInitialize_clicked()
{
    qCDebug(lcSisMeasurer) << Q_FUNC_INFO;
    // The old driver goes away below; nobody may be waiting on it.
    if (m_initializing || m_calls > 0 || m_sweep || m_closed)
        return;
    m_initializing = true;
    CallScope call(this);
    ui->lwActions->setEnabled(false);

    // The probe only reads the device information; the guard deletes it and re-enables the page
    // list on every return path below.
    auto* probe = new CommonDriver(this);
    const auto release = qScopeGuard([this, probe] {
        delete probe;
        ui->lwActions->setEnabled(true);
        m_initializing = false;
    });

    const QString shown = ui->cbTcpIpAddress->currentText();
    // The typed or chosen text is normalised before conversion, and the same text is what gets
    // saved on success.
    m_link->setAddress(convertToHostAddress(normaliseUnitAddress(shown)));
    m_link->setPort(m_unitPort);
    probe->setIOInterface(m_link);
    probe->setDevAddress(quint8(ui->sbDeviceAddress->value()));

    if (!probe->getDeviceInfo()) {
        ui->lbStatus->setText(m_link->isUnitLost()
                                  ? unitLostStatusText()
                                  : QStringLiteral("Status: Error at getDeviceInfo function"));
        return;
    }

    if (m_driver) {
        // The old driver's connections to the link are cut before it is deleted later, so it no
        // longer reacts to the link in the meantime.
        m_link->disconnect(m_driver);
        m_driver->deleteLater();
    }
    const QString type = probe->deviceType()->currentValue();
    // Any type not containing LC4BS counts as no bias source: the driver is still created and
    // initialised, but the pages stay disabled and the address is not saved.
    m_noBiasSource = !type.contains(QLatin1String("LC4BS"));
    m_driver = new SisBiasSourceDriverM0(this);
    m_driver->setIOInterface(m_link);
    m_driver->setDevAddress(probe->devAddress());

    // The QPointer reports whether the driver was deleted during the synchronous wait; it is
    // checked before the result is trusted.
    const QPointer<SisBiasSourceDriverM0> driver = m_driver;
    bool ok = false;
    driver->init()->executeSync(&ok, 1);
    if (!driver || !ok) {
        ui->lbStatus->setText(m_link->isUnitLost()
                                  ? unitLostStatusText()
                                  : QStringLiteral("Status: Error at init function"));
        return;
    }

    ui->lbStatus->setText(deviceInfoStatusText(*probe));

    setPageFlags(!m_noBiasSource);
    if (!m_noBiasSource) {
        m_tcpAddress = shown;
        QSettings settings = measurerSettings();
        settings.setValue(QStringLiteral("TcpAddress"), shown);
        settings.setValue(QStringLiteral("DeviceAddress"), ui->sbDeviceAddress->value());
    }
}

// disconnect() drops every timer connection, so switching to page 1 again never connects
// updateData twice.
void MainWindow::on_stackedWidget_currentChanged(int index)
{
    m_pollTimer->stop();
    m_pollTimer->disconnect();
    if (index != 1)
        return;
    // Because the timer is single-shot and restarted at the end of updateData, the 500 ms count
    // from the end of one reading to the start of the next.
    m_pollTimer->setInterval(500);
    connect(m_pollTimer, &QTimer::timeout, this, &MainWindow::updateData);
    updateData();
}

void MainWindow::updateData()
{
    // No reading after a close was asked for, so the wait for the close is not prolonged.
    if (m_noBiasSource || !canCall() || m_closeRequested)
        return;
    CallScope call(this);
    const QPointer<SisBiasSourceDriverM0> driver = m_driver;
    bool ok = false;
    const LC4BSM0_Data_t data = driver->data()->getValueSync(&ok, 5);
    // The driver was replaced or deleted during the wait, so neither data nor timer is touched.
    if (!driver)
        return;
    if (ok) {
        // Volts and amps are shown in mV and uA: 0.0012345 V shows as "  1.23" mV, and 2.5e-6 A
        // shows as "   2.5" uA.
        ui->lbData->setText(
            QStringLiteral("U: %1 mV<br>I: %2 uA<br>")
                .arg(QString::number(double(data.voltage) * 1000, 'f', 2).rightJustified(6),
                     QString::number(double(data.current) * 1000000, 'f', 1).rightJustified(6)));
        ui->cbShort->setChecked(data.shortEnable != 0);
        // Checking a radio button writes the mode back (on_rbUmode_toggled).
        if (data.mode == 0)
            ui->rbImode->setChecked(true);
        if (data.mode == 1)
            ui->rbUmode->setChecked(true);
        // A mode other than 0 or 1 leaves the radio buttons as they are and disables all four set
        // controls.
        const bool currentMode = data.mode == 0;
        const bool voltageMode = data.mode == 1;
        ui->sbI->setEnabled(currentMode);
        ui->pbSetI->setEnabled(currentMode);
        ui->sbU->setEnabled(voltageMode);
        ui->pbSetU->setEnabled(voltageMode);
    } else {
        qCDebug(lcSisMeasurer) << "error at getting data";
        if (m_link->isUnitLost())
            ui->lbData->setText(unitLostStatusText());
    }
    // A page change during the wait has already stopped the readings.
    if (ui->stackedWidget->currentIndex() == 1 && !m_closeRequested && !m_closed)
        m_pollTimer->start();
}

void MainWindow::on_pbSetU_clicked()
{
    if (!canCall())
        return;
    CallScope call(this);
    bool ok = false;
    // The spin box is in mV: 1500 is sent as 1.5 V.
    m_driver->voltage()->setValueSync(float(ui->sbU->value() * 0.001), &ok, 5);
}

void MainWindow::on_pbSetI_clicked()
{
    if (!canCall())
        return;
    CallScope call(this);
    bool ok = false;
    // The spin box is in uA: 20 is sent as 2e-5 A.
    m_driver->current()->setValueSync(float(ui->sbI->value() * 0.000001), &ok, 5);
}

void MainWindow::on_rbUmode_toggled(bool checked)
{
    if (!canCall())
        return;
    CallScope call(this);
    bool ok = false;
    // Fires for both checking and unchecking, writing 1 for voltage mode and 0 for current mode.
    m_driver->mode()->setValueSync(checked ? 1 : 0, &ok, 5);
}

void MainWindow::on_cbShort_clicked(bool checked)
{
    if (!canCall())
        return;
    CallScope call(this);
    bool ok = false;
    m_driver->shortEnable()->setValueSync(checked, &ok, 1);
    if (!ok)
        qCDebug(lcSisMeasurer) << "can't set short";
}

void MainWindow::on_cbSweepType_currentIndexChanged(int index)
{
    // Index 0 is a voltage sweep in mV; any other index is a current sweep in uA.
    const QString unit = index == 0 ? QStringLiteral("mV") : QStringLiteral("uA");
    ui->lbStart->setText(QStringLiteral("Start, ") + unit);
    ui->lbStop->setText(QStringLiteral("Stop, ") + unit);
    ui->lbStep->setText(QStringLiteral("Step, ") + unit);
}

void MainWindow::enableControlsAtMeasure(bool on)
{
    ui->leStartSweep->setEnabled(on);
    ui->leStopSweep->setEnabled(on);
    ui->leStepSweep->setEnabled(on);
    ui->leTimeStepSweep->setEnabled(on);
    ui->cbSweepType->setEnabled(on);
    ui->pbStart->setEnabled(on);
    ui->lwActions->setEnabled(on);
}

void MainWindow::setMeasurerStatus(QString const& text)
{
    ui->lbMeasurerStatus->setText(text);
}

void MainWindow::on_pbStart_clicked()
{
    qCDebug(lcSisMeasurer) << Q_FUNC_INFO;
    if (m_sweep || m_closed || m_closeRequested)
        return;
    if (!canCall()) {
        setMeasurerStatus(QStringLiteral("Status: No bias source initialised"));
        return;
    }
    // A sweep would share the link with the waiting call, so it starts only when no call runs.
    if (m_calls > 0) {
        setMeasurerStatus(QStringLiteral("Status: A module call is still running, try again"));
        return;
    }
    SweepPlan plan;
    QString error;
    if (!planSweep(ui->cbSweepType->currentIndex(), ui->leStartSweep->text(),
                   ui->leStopSweep->text(), ui->leStepSweep->text(), ui->leTimeStepSweep->text(),
                   &plan, &error)) {
        setMeasurerStatus(QStringLiteral("Status: ") + error);
        return;
    }

    QCustomPlot* plot = ui->wMeasurerPlot;
    // Each sweep gets its own graph; its colour follows the graph count, so the eleventh sweep
    // reuses the first colour.
    m_sweepGraph = plot->addGraph();
    styleGraph(m_sweepGraph, graphColor(plot->graphCount() - 1));
    plot->replot(QCustomPlot::rpQueuedReplot);
    enableControlsAtMeasure(false);

    m_sweep = new IvSweep(m_driver, m_link, this);
    // The signals are connected before start, so no early point or status is missed.
    connect(m_sweep, &IvSweep::pointMeasured, this, &MainWindow::plotSweepPoint);
    connect(m_sweep, &IvSweep::statusChanged, this,
            [this](QString const& text) { setMeasurerStatus(QStringLiteral("Status: ") + text); });
    connect(m_sweep, &IvSweep::finished, this, &MainWindow::sweepFinished);
    m_sweep->start(plan);
}

void MainWindow::plotSweepPoint(QPointF point)
{
    // After the sweep finishes, the graph pointer is null and late points are dropped.
    if (!m_sweepGraph)
        return;
    m_sweepGraph->addData(point.x(), point.y());
    m_rescalePending = true;
    if (!m_replotTimer->isActive())
        m_replotTimer->start();
}

void MainWindow::sweepFinished()
{
    // deleteLater, because this slot runs inside the sweep's own finished signal.
    m_sweep->deleteLater();
    m_sweep = nullptr;
    m_sweepGraph = nullptr;
    enableControlsAtMeasure(true);
    if (m_closeRequested && !m_closed)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::on_pbStop_clicked()
{
    qCDebug(lcSisMeasurer) << Q_FUNC_INFO;
    if (m_sweep)
        m_sweep->stop();
}

void MainWindow::measurerContextMenuRequest(QPoint pos)
{
    QCustomPlot* plot = ui->wMeasurerPlot;
    // An empty plot gets no menu.
    if (plot->graphCount() == 0)
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("measurerMenu"));
    // The menu deletes itself once closed, so each request builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* clear = menu->addAction(QStringLiteral("Clear"), this, &MainWindow::deleteMeasureData);
    // The running sweep keeps drawing into its graph.
    clear->setEnabled(!m_sweep);
    menu->addAction(QStringLiteral("Save data"), this, &MainWindow::saveData);
    // This window reports in its status line rather than in boxes.
    addPlotExportActions(menu, plot,
                         {saveFileDialog, [this](QWidget*, QString const&, QString const& text) {
                              setMeasurerStatus(QStringLiteral("Status: ") + text);
                          }});
    menu->popup(plot->mapToGlobal(pos));
}

void MainWindow::deleteMeasureData()
{
    if (m_sweep)
        return;
    ui->wMeasurerPlot->clearGraphs();
    ui->wMeasurerPlot->replot(QCustomPlot::rpQueuedReplot);
}

void MainWindow::saveData()
{
    QSettings settings = measurerSettings();
    // Without a saved name, the dialog starts at /untitled.txt.
    const QString last =
        settings.value(QStringLiteral("LastFileName"), QStringLiteral("/untitled.txt")).toString();
    const QString name = saveFileDialog ? saveFileDialog(this, QStringLiteral("Save data..."), last,
                                                         QStringLiteral("data (*.txt)"))
                                        : QString();
    // A cancelled dialog, or no dialog set, leaves the saved name unchanged.
    if (name.isEmpty())
        return;
    settings.setValue(QStringLiteral("LastFileName"), name);
    QString error;
    // The text is built from all curves on the plot, and the status line reports either the error
    // or the saved name.
    if (!writeFileAtomically(name, ivDataText(ivCurves(ui->wMeasurerPlot)), &error))
        setMeasurerStatus(QStringLiteral("Status: Can't save %1: %2").arg(name, error));
    else
        setMeasurerStatus(QStringLiteral("Status: Saved %1").arg(name));
}

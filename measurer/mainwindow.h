#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "lumicratepicker.h"
#include "measurersession.h"

#include <QString>
#include <QWidget>

class CommonDriver;
class ConnectionPage;
class CounterPage;
class QTimer;
class ServicePage;
class SspdControlPage;
class SweepPage;
class lcTcpSocketIOInterface;

namespace Ui {
class MainWindow;
}

// The SSPD counts measurer: connection, control, counter, sweep and service pages
// around one SSPD driver module. The window assembles the pages and switches the
// refresh between them; each page is its own class, the measurements are the
// library's.
//
// Module exchanges never interleave on the driver: a click, a page entry or a
// timer tick that arrives while another handler waits inside a synchronous call
// is queued and runs once that handler has finished.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    using ModuleKind = MeasurerSession::ModuleKind;
    static constexpr ModuleKind SspdM0 = MeasurerSession::SspdM0;
    static constexpr ModuleKind SspdM1 = MeasurerSession::SspdM1;
    static constexpr ModuleKind OtherModule = MeasurerSession::OtherModule;

    // The modal dialogs and the keyboard state go through these, so that tests can
    // answer them; the defaults are Qt's own.
    using SaveFileDialog = MeasurerSession::SaveFileDialog;
    using WarningDialog = MeasurerSession::WarningDialog;
    using KeyboardModifiers = MeasurerSession::KeyboardModifiers;

    // An empty discovery means the unit broadcast of the driver library.
    explicit MainWindow(QWidget* parent = nullptr, LumicratePicker::Discovery discovery = {});
    ~MainWindow() override;

private:
    // Before the references below, which name the session's members.
    Ui::MainWindow* ui;
    MeasurerSession* m_session;

public:
    SaveFileDialog& saveFileDialog;
    WarningDialog& warningDialog;
    KeyboardModifiers& keyboardModifiers;
    // The unit's frame port; tests point it at a local stand-in.
    quint16& unitPort;
    // The wait between shorting the detector and releasing it at a sweep's start.
    int& settlingMs;

    LumicratePicker* picker() const;
    lcTcpSocketIOInterface* link() const { return m_session->link; }
    CommonDriver* driver() const { return m_session->driver.data(); }
    QTimer* timer() const { return m_session->timer; }
    int moduleKind() const { return m_session->moduleKind; }
    QString tcpAddress() const;
    QString recordFileName() const;
    double timeConstMs() const;
    bool isSweepRunning() const;
    bool autoScale() const;
    bool rangesVisible() const;
    // True while a handler waits inside a synchronous module call.
    bool isBusy() const { return m_session->queue->isBusy(); }

public slots:
    void on_pbInitialize_clicked();
    void on_stackedWidget_currentChanged(int index);
    void updateLumicrateList();
    void on_cbTcpIpAddress_activated(const QString& text);

    void updateData();
    void on_pbSetI_clicked();
    void on_pbSetCmp_clicked();
    void on_cbShort_clicked(bool checked);
    void on_cbAmplifier_clicked(bool checked);
    void on_cbComparator_clicked(bool checked);
    void on_cbHFMode_clicked(bool checked);

    void updateCountsGraph();
    void on_pbReadParams_clicked();
    void on_pbSetParams_clicked();
    void counterContextMenuRequest(QPoint pos);
    void setAutoScaleCounterPlot(bool isAuto);
    void controlAutoScaleCounter();
    void setRangesVisible(bool isVisible);

    void on_pbStart_clicked();
    void on_pbStop_clicked();
    void enableControlsAtMeasure(bool enable);
    void on_cbType_currentIndexChanged(int index);
    void measurerContextMenuRequest(QPoint pos);
    void deleteMeasureData();
    void saveData();

    void on_pbGetSecretParams_clicked();
    void on_pbSetSecretParams_clicked();
    void on_pbReading_clicked();
    void on_pbRecording_clicked();
    void updateSecureData();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CounterPage* m_counter;
    ConnectionPage* m_connection;
    SspdControlPage* m_control;
    SweepPage* m_sweep;
    ServicePage* m_service;
};

#endif // MAINWINDOW_H

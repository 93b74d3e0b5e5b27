#ifndef MEASURERSESSION_H
#define MEASURERSESSION_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CommonDriver;
class ExchangeQueue;
class QCustomPlot;
class QLabel;
class QTimer;
class QWidget;
class lcTcpSocketIOInterface;

namespace Ui {
class MainWindow;
}

// What the measurer's pages share: the form, the one link and the driver of the
// initialised module, the one refresh timer, the queue that keeps module
// exchanges from interleaving, and the dialogs (which tests answer).
class MeasurerSession : public QObject
{
    Q_OBJECT
public:
    enum ModuleKind
    {
        SspdM0 = 0,
        SspdM1 = 1,
        OtherModule = 2
    };

    using SaveFileDialog = std::function<QString(QWidget* parent, QString const& caption,
                                                 QString const& fileName, QString const& filter)>;
    using WarningDialog =
        std::function<void(QWidget* parent, QString const& title, QString const& text)>;
    using KeyboardModifiers = std::function<Qt::KeyboardModifiers()>;

    // Marks a handler that talks to the module; while one runs, the others queue
    // behind it. alive() tells whether the window and the driver it started with
    // are still there after a wait.
    class Busy;

    MeasurerSession(Ui::MainWindow* ui, QWidget* window);

    Ui::MainWindow* const ui;
    QWidget* const window;
    lcTcpSocketIOInterface* const link;
    ExchangeQueue* const queue;
    QTimer* const timer;
    QPointer<CommonDriver> driver;
    int moduleKind = OtherModule;
    bool closing = false;

    SaveFileDialog saveFileDialog;
    WarningDialog warningDialog;
    KeyboardModifiers keyboardModifiers;
    // The unit's frame port; tests point it at a local stand-in.
    quint16 unitPort = 9876;
    // The wait between shorting the detector and releasing it at a sweep's start.
    int settlingMs = 2000;

    // Runs the action now, or queues it behind the handler that waits.
    void whenIdle(std::function<void()> action);
    // Stops the refresh; ticks already queued or waiting will not restart it.
    void stopRefresh();
    void restartRefresh(int generation, int periodMs = -1);
    // A refresh tick: runs `tick` with this refresh's generation once nothing
    // waits, unless the refresh has been stopped or retargeted by then.
    void whenIdleInThisRefresh(std::function<void(int generation)> tick);
    // Calls f with the SSPD driver of either modification; false for any other.
    template <typename F> bool withSspd(F&& f);

    // Asks for a data file, starting at the name kept under `settingsKey`, and writes it.
    void saveDataFile(QString const& settingsKey, QString const& defaultName,
                      std::function<QByteArray()> const& bytes);
    // After a failed read: the lost unit in `label` when that is why.
    void showUnitLost(QLabel* label) const;
    // The plots' colours follow the window's palette.
    void stylePlot(QCustomPlot* plot) const;

private:
    int m_refreshGeneration = 0;
};

#include "commondriver.h"
#include "exchangequeue.h"
#include "sspdsweepstep.h"

class MeasurerSession::Busy
{
public:
    explicit Busy(MeasurerSession* session)
        : m_turn(session->queue), m_session(session), m_driver(session->driver)
    {
    }
    Busy(Busy const&) = delete;
    Busy& operator=(Busy const&) = delete;

    bool windowAlive() const { return !m_session.isNull(); }
    bool alive() const
    {
        return m_session && m_driver && !m_session->closing &&
               m_session->driver.data() == m_driver.data();
    }

private:
    ExchangeQueue::Turn m_turn;
    QPointer<MeasurerSession> m_session;
    QPointer<CommonDriver> m_driver;
};

template <typename F> bool MeasurerSession::withSspd(F&& f)
{
    return ::withSspd(driver.data(), std::forward<F>(f));
}

#endif // MEASURERSESSION_H

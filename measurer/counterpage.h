#ifndef COUNTERPAGE_H
#define COUNTERPAGE_H

#include <QObject>
#include <QPoint>
#include <QPointF>

class CountRateMonitor;
class MeasurerSession;

// The Counter page: the count rate as a 30-second strip chart, its y range, and
// the module's counter time constant. The readings come from the library's
// count-rate monitor on the session's timer.
class CounterPage : public QObject
{
    Q_OBJECT
public:
    explicit CounterPage(MeasurerSession* session);

    CountRateMonitor* monitor() const { return m_monitor; }
    bool autoScale() const { return m_autoScale; }
    bool rangesVisible() const { return m_rangesVisible; }

    // Reads the time constant, switches the counter on and starts the chart.
    void enter();
    void leave();
    // One reading now, as the timer would.
    void updateCountsGraph();
    void readParamsClicked();
    // Within the caller's turn: Initialize shows the module's time constant.
    void readParams();
    void setParams(double seconds);

    void contextMenuRequest(QPoint pos);
    void setAutoScale(bool isAuto);
    void controlAutoScale();
    void setRangesVisible(bool isVisible);
    // Writes the chart's points in view, in the sweep file's layout.
    void saveCounterData();

private:
    void showRate(QPointF point);

    MeasurerSession* m_session;
    CountRateMonitor* m_monitor;
    bool m_autoScale = true;
    bool m_rangesVisible = true;
};

#endif // COUNTERPAGE_H

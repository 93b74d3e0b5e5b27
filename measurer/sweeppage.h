#ifndef SWEEPPAGE_H
#define SWEEPPAGE_H

#include "countssweep.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class MeasurerSession;
class QCPGraph;

// The Measurer page: runs the library's counts sweep on the session's timer,
// one graph per sweep, and saves the graphs as a data file.
class SweepPage : public QObject
{
    Q_OBJECT
public:
    explicit SweepPage(MeasurerSession* session);

    bool isRunning() const { return m_sweep; }

    void typeChanged(int index);
    void enableControls(bool enable);
    void start();
    // Stop: the sweep ends, the controls come back.
    void stop();
    void contextMenuRequest(QPoint pos);
    void deleteMeasureData();
    void saveData();

private:
    void addPoint(QPointF point);
    void finished(CountsSweep::End end, QString const& text);

    MeasurerSession* m_session;
    CountsSweep* m_sweep = nullptr;
    QPointer<QCPGraph> m_graph;
};

#endif // SWEEPPAGE_H

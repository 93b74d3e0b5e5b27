#ifndef SWEEP_H
#define SWEEP_H

#include "measurementend.h"

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>

// What every sweep shows the front end that drives it: each point as it comes,
// the progress, a status text for each stage, and how it ended. Each kind has
// its own start() with its own settings.
class Sweep : public QObject
{
    Q_OBJECT
public:
    using End = Measurement::End;

    using QObject::QObject;

    // Ends the sweep as soon as the module allows; finished() follows.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The points so far, in the order the programs' plots and data files keep them.
    QVector<QPointF> points() const { return m_points; }

signals:
    void pointMeasured(QPointF point);
    // `total` is -1 when only a stop or a trigger ends the sweep.
    void progress(int done, int total);
    void statusChanged(QString const& text);
    void finished(Measurement::End end, QString const& text);

protected:
    void clearPoints() { m_points.clear(); }
    // Keeps the point and announces it and the progress.
    void addPoint(QPointF point, int total);

private:
    QVector<QPointF> m_points;
};

#endif // SWEEP_H

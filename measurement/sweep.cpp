/*
 * Stores each point in plot order, then signals the point and the progress.
 */
#include "sweep.h"

#include "plotorder.h"

void Sweep::addPoint(QPointF point, int total)
{
    addInPlotOrder(&m_points, point);
    emit pointMeasured(point);
    emit progress(m_points.size(), total);
}

/*
 * Runs module exchanges one at a time. whenIdle runs an action at once when no Turn is held and
 * nothing waits; otherwise it queues the action. When the last Turn ends, a zero-delay drain runs
 * the waiting actions in order. The drain stops if an action's exchange is still holding a Turn or
 * the queue closes.
 */
#include "exchangequeue.h"

#include <QTimer>

ExchangeQueue::Turn::Turn(ExchangeQueue* queue) : m_queue(queue)
{
    ++queue->m_busy;
}

ExchangeQueue::Turn::~Turn()
{
    if (m_queue && --m_queue->m_busy == 0)
        m_queue->scheduleDeferred();
}

ExchangeQueue::ExchangeQueue(QObject* parent) : QObject(parent) {}

void ExchangeQueue::whenIdle(std::function<void()> action)
{
    if (m_closed)
        return;
    // Runs at once only with an empty backlog, so a new action never overtakes one already
    // waiting.
    if (m_busy == 0 && m_deferred.isEmpty()) {
        action();
        return;
    }
    m_deferred.append(std::move(action));
    if (m_busy == 0)
        scheduleDeferred();
}

void ExchangeQueue::close()
{
    m_closed = true;
    m_deferred.clear();
}

void ExchangeQueue::scheduleDeferred()
{
    if (m_drainScheduled || m_deferred.isEmpty())
        return;
    m_drainScheduled = true;
    QTimer::singleShot(0, this, &ExchangeQueue::runDeferred);
}

void ExchangeQueue::runDeferred()
{
    m_drainScheduled = false;
    QPointer<ExchangeQueue> const self(this);
    while (self && m_busy == 0 && !m_closed && !m_deferred.isEmpty()) {
        std::function<void()> const action = m_deferred.takeFirst();
        action();
    }
}

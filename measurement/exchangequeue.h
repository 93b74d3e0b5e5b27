#ifndef EXCHANGEQUEUE_H
#define EXCHANGEQUEUE_H

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

// Module exchanges of one front end, one at a time. A synchronous call runs the
// event loop while it waits, so a click or a timer could start a second exchange
// on the same driver in the middle of the first; actions handed to whenIdle()
// instead run at once when nothing waits, or in order once the waiting one ends.
class ExchangeQueue : public QObject
{
    Q_OBJECT
public:
    // Held for the length of an action that talks to the module.
    class Turn
    {
    public:
        explicit Turn(ExchangeQueue* queue);
        ~Turn();
        Turn(Turn const&) = delete;
        Turn& operator=(Turn const&) = delete;

    private:
        QPointer<ExchangeQueue> m_queue;
    };

    explicit ExchangeQueue(QObject* parent = nullptr);

    void whenIdle(std::function<void()> action);
    // True while an action holds its turn.
    bool isBusy() const { return m_busy > 0; }
    // Drops what waits and takes nothing more: the front end is going away.
    void close();

private:
    void scheduleDeferred();
    void runDeferred();

    int m_busy = 0;
    bool m_drainScheduled = false;
    bool m_closed = false;
    QList<std::function<void()>> m_deferred;
};

#endif // EXCHANGEQUEUE_H

#include "driverthread.h"

// Lives in the driver thread; a queued call to it wakes the thread for the
// tasks. The call is by name, so that nothing of ours crosses through Qt's
// event queue, whose locks the thread sanitizer cannot see.
class DriverThread::Receiver : public QObject
{
    Q_OBJECT
public:
    explicit Receiver(DriverThread* owner) : m_owner(owner) {}
    void wake() { QMetaObject::invokeMethod(this, "runTasks", Qt::QueuedConnection); }

private slots:
    void runTasks() { m_owner->runTasks(); }

private:
    DriverThread* const m_owner;
};

DriverThread::DriverThread() : m_receiver(new Receiver(this))
{
    m_thread.setObjectName(QStringLiteral("driver"));
    m_receiver->moveToThread(&m_thread);
    m_thread.start();
}

DriverThread::~DriverThread()
{
    m_thread.quit();
    m_thread.wait();
    delete m_receiver;
}

void DriverThread::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_receiver->wake();
}

void DriverThread::runTasks()
{
    // A task that waits runs the event loop, which may start the next task
    // inside it: each is taken off the queue before it runs.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

#include "driverthread.moc"

#ifndef DRIVERTHREAD_H
#define DRIVERTHREAD_H

#include <QObject>
#include <QThread>

#include <deque>
#include <functional>
#include <future>
#include <mutex>

// The one Qt thread the driver library lives in. Tango's requests arrive on
// omniORB's threads; each hands its work over here and blocks until it is done,
// so that no Qt object is touched from another thread and nothing spins. The
// work passes through a std::mutex rather than Qt's event queue alone, so that
// ThreadSanitizer sees every hand-over.
class DriverThread
{
public:
    DriverThread();
    ~DriverThread();
    DriverThread(DriverThread const&) = delete;
    DriverThread& operator=(DriverThread const&) = delete;

    // Runs `work` in the driver thread and returns its result or throws what it threw.
    template <typename Work> auto call(Work&& work) -> decltype(work())
    {
        if (QThread::currentThread() == &m_thread)
            return work();
        std::packaged_task<decltype(work())()> task(std::forward<Work>(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

private:
    class Receiver;
    void post(std::function<void()> task);
    void runTasks();

    QThread m_thread;
    Receiver* m_receiver;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

#endif // DRIVERTHREAD_H

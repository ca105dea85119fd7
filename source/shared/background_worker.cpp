/*
 * Hands jobs to other threads so that the caller need not wait for them. On Apple systems each job
 * goes to a global dispatch queue; elsewhere one worker thread, started by the first post, takes
 * jobs in the order posted. One mutex guards the queue and the closing flag, and it is released
 * while a job runs, so a job may itself post another.
 */
#include "shared/background_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#endif

namespace shared
{
#if defined(__APPLE__)
void run_in_background(std::function<void()> job)
{
    // The dispatch call takes a plain function and one pointer, so the job lives on the heap until
    // the callback has run and deleted it.
    auto* heap_job = new std::function<void()>(std::move(job));
    dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), heap_job, [](void* context) {
        auto* f = static_cast<std::function<void()>*>(context);
        (*f)();
        delete f;
    });
}
#else
namespace
{
class worker_t
{
public:
    ~worker_t()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // Checked under the lock, so two first posts cannot both start a thread.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // closing and drained
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // release what the job held before taking the lock again
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_closing = false;
    std::thread m_thread;
};

worker_t& worker()
{
    static worker_t instance;
    return instance;
}
} // namespace

void run_in_background(std::function<void()> job)
{
    worker().post(std::move(job));
}
#endif
} // namespace shared

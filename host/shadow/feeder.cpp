// The shadow parses on a thread of its own: the loop hands it what it wrote
// to the terminal and goes on. Reading the shadow (the PC view, a pop-up)
// first waits until everything handed over has been parsed.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "host/shadow/shadow.h"

struct shadow_feeder {
    shadow_state* shadow = nullptr;
    std::mutex lock;
    std::condition_variable more;  // bytes queued, or the end
    std::condition_variable done;  // the queue shrank or ran dry
    std::string queue;
    size_t parsing = 0;  // bytes taken off the queue, being parsed
    bool stopping = false;
    std::thread worker;
};

namespace {

void run(shadow_feeder* f)
{
    std::string batch;
    std::unique_lock<std::mutex> hold(f->lock);
    for (;;) {
        f->more.wait(hold, [f] { return f->stopping || !f->queue.empty(); });
        if (f->queue.empty() && f->stopping)
            return;
        batch.swap(f->queue);
        f->queue.clear();
        f->parsing = batch.size();
        hold.unlock();
        f->done.notify_all();
        shadow_feed(f->shadow, batch.data(), batch.size());
        hold.lock();
        f->parsing = 0;
        f->done.notify_all();
    }
}

}  // namespace

shadow_feeder* shadow_feeder_start(shadow_state* shadow)
{
    shadow_feeder* f = new shadow_feeder;
    f->shadow = shadow;
    f->worker = std::thread(run, f);
    return f;
}

void shadow_feeder_push(shadow_feeder* f, const char* bytes, size_t length)
{
    if (length == 0)
        return;
    std::unique_lock<std::mutex> hold(f->lock);
    f->done.wait(hold, [f] { return f->queue.size() + f->parsing < shadow_lag_limit_bytes; });
    bool was_empty = f->queue.empty();
    f->queue.append(bytes, length);
    hold.unlock();
    if (was_empty)
        f->more.notify_one();
}

void shadow_feeder_catch_up(shadow_feeder* f)
{
    std::unique_lock<std::mutex> hold(f->lock);
    f->done.wait(hold, [f] { return f->queue.empty() && f->parsing == 0; });
}

bool shadow_feeder_idle(shadow_feeder* f)
{
    std::lock_guard<std::mutex> hold(f->lock);
    return f->queue.empty() && f->parsing == 0;
}

size_t shadow_feeder_lag(shadow_feeder* f)
{
    std::lock_guard<std::mutex> hold(f->lock);
    return f->queue.size() + f->parsing;
}

void shadow_feeder_stop(shadow_feeder* f)
{
    if (!f)
        return;
    {
        std::lock_guard<std::mutex> hold(f->lock);
        f->stopping = true;
    }
    f->more.notify_one();
    f->worker.join();
    delete f;
}

// The shadow parses on a thread of its own: the loop hands it what it wrote
// to the terminal and goes on. Reading the shadow (the PC view, a pop-up)
// first waits until everything handed over has been parsed.
//
// The bytes wait as the pieces they were written in, and the thread takes
// them one at a time, so that the lag falls as it parses and a writer held
// at the limit goes on as soon as a piece is done, not a whole backlog.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "host/shadow/shadow.h"

struct shadow_feeder {
    shadow_state* shadow = nullptr;
    void (*feed)(void* context, const char* bytes, size_t length) = nullptr;
    void* context = nullptr;
    std::mutex lock;
    std::condition_variable more;  // bytes queued, or the end
    std::condition_variable done;  // the lag fell
    std::deque<std::string> pieces;
    std::deque<std::string> spare;  // emptied pieces, kept for their memory
    size_t lag = 0;                 // bytes queued or being parsed
    bool parsing = false;
    bool stopping = false;
    std::thread worker;
};

namespace {

void run(shadow_feeder* f)
{
    // The program's signals go to the thread that serves them, never here,
    // so that they can break off its blocked calls; a fault still comes to
    // the thread that made it.
    sigset_t others;
    sigfillset(&others);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigdelset(&others, fault);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
    std::string piece;
    std::unique_lock<std::mutex> hold(f->lock);
    for (;;) {
        f->more.wait(hold, [f] { return f->stopping || !f->pieces.empty(); });
        if (f->pieces.empty())
            return;
        piece.swap(f->pieces.front());
        f->pieces.pop_front();
        f->parsing = true;
        hold.unlock();
        if (f->feed)
            f->feed(f->context, piece.data(), piece.size());
        else
            shadow_feed(f->shadow, piece.data(), piece.size());
        hold.lock();
        f->parsing = false;
        f->lag -= piece.size();
        piece.clear();
        if (f->spare.size() < 16) {
            f->spare.emplace_back();
            f->spare.back().swap(piece);
        }
        f->done.notify_all();
    }
}

}  // namespace

shadow_feeder* shadow_feeder_start(shadow_state* shadow, void (*feed)(void* context, const char* bytes, size_t length),
                                   void* context)
{
    shadow_feeder* f = new shadow_feeder;
    f->shadow = shadow;
    f->feed = feed;
    f->context = context;
    f->worker = std::thread(run, f);
    return f;
}

void shadow_feeder_push(shadow_feeder* f, const char* bytes, size_t length)
{
    if (length == 0)
        return;
    std::unique_lock<std::mutex> hold(f->lock);
    f->done.wait(hold, [f] { return f->lag < shadow_lag_limit_bytes; });
    bool was_empty = f->pieces.empty();
    // Small writes (an echo, a prompt) join the last piece waiting.
    if (!was_empty && f->pieces.back().size() + length <= 65536) {
        f->pieces.back().append(bytes, length);
    } else {
        if (!f->spare.empty()) {
            f->pieces.emplace_back();
            f->pieces.back().swap(f->spare.back());
            f->spare.pop_back();
        } else {
            f->pieces.emplace_back();
        }
        f->pieces.back().assign(bytes, length);
    }
    f->lag += length;
    hold.unlock();
    if (was_empty)
        f->more.notify_one();
}

void shadow_feeder_catch_up(shadow_feeder* f)
{
    std::unique_lock<std::mutex> hold(f->lock);
    f->done.wait(hold, [f] { return f->lag == 0; });
}

bool shadow_feeder_idle(shadow_feeder* f)
{
    std::lock_guard<std::mutex> hold(f->lock);
    return f->lag == 0;
}

size_t shadow_feeder_lag(shadow_feeder* f)
{
    std::lock_guard<std::mutex> hold(f->lock);
    return f->lag;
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

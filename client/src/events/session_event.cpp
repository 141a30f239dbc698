/*
 * Carries session events from sending threads to one receiver through a mutex-guarded queue that
 * both ends share. A send queues its event and calls the wake callback unless a wake is already
 * outstanding, so a burst costs one wake until the receiver empties the queue. Events sent for a
 * step skip the wake while a step is due, and switching the step off issues the wake they still
 * need. Closing discards the queue and makes later sends return false.
 */
#include "events/session_event.h"

#include <condition_variable>
#include <mutex>

namespace tamvex {

namespace detail {

// Owned jointly by the receiver and the senders, so a sender may outlive the receiver. The mutex
// guards every other field.
struct SessionChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SessionEvent> queue;
    std::function<void()> wake;
    // Set when a wake is issued, cleared when the queue runs empty or the callback is replaced.
    bool wake_pending = false;
    bool step_due = false;
    bool closed = false;
    // Threads inside recv_for; at zero a send skips the notify.
    int waiters = 0;
};

}  // namespace detail

bool SessionEventSender::send(SessionEvent event) const {
    return queue(std::move(event), false);
}

bool SessionEventSender::send_for_step(SessionEvent event) const {
    return queue(std::move(event), true);
}

bool SessionEventSender::queue(SessionEvent event, bool for_step) const {
    if (!state_) return false;
    if (link_ != 0) event.link = link_;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        // Decided under the same lock as the push, so set_step_due(false) either comes first and
        // the event wakes normally, or finds it queued and wakes for it.
        const bool held = for_step && state_->step_due;
        if (held) event.held_since = std::chrono::steady_clock::now();
        state_->queue.push_back(std::move(event));
        // Of three plain sends before a drain, the first wakes and the others only queue. A held
        // event leaves wake_pending alone, so a plain one after it still wakes.
        if (!held && !state_->wake_pending && state_->wake) {
            state_->wake_pending = true;
            wake = state_->wake;
        }
        if (state_->waiters > 0) state_->cv.notify_one();
    }
    // Outside the lock: the wake may re-enter the channel from the UI side.
    if (wake) wake();
    return true;
}

SessionEventSender SessionEventSender::for_link(std::uint64_t link) const {
    SessionEventSender copy = *this;
    copy.link_ = link;
    return copy;
}

bool SessionEventSender::is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

SessionEventReceiver::~SessionEventReceiver() {
    close();
}

SessionEventReceiver& SessionEventReceiver::operator=(SessionEventReceiver&& other) noexcept {
    if (this != &other) {
        // Closing the old channel first makes its senders fail instead of filling a queue that has
        // lost its receiver.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

void SessionEventReceiver::close() {
    if (!state_) return;
    // Declared outside the lock's scope so that events and callback are destroyed after unlocking;
    // a destructor that used the channel would otherwise deadlock.
    std::deque<SessionEvent> dropped;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->queue);
        wake.swap(state_->wake);
    }
    state_.reset();
}

void SessionEventReceiver::set_wake(std::function<void()> wake) {
    if (!state_) return;
    bool fire = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->wake = wake;
        // A wake given to the old callback says nothing to the new one, so the flag starts afresh
        // and events already queued fire at once, on the calling thread.
        state_->wake_pending = false;
        if (!state_->queue.empty() && state_->wake) {
            state_->wake_pending = true;
            fire = true;
        }
    }
    if (fire) wake();
}

// A caller woken once should read until nothing is returned: while events remain, wake_pending
// stays set and further sends stay silent.
std::optional<SessionEvent> SessionEventReceiver::try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
        state_->wake_pending = false;
        return std::nullopt;
    }
    SessionEvent e = std::move(state_->queue.front());
    state_->queue.pop_front();
    if (state_->queue.empty()) state_->wake_pending = false;
    return e;
}

std::vector<SessionEvent> SessionEventReceiver::drain() {
    std::vector<SessionEvent> out;
    if (!state_) return out;
    std::lock_guard lock(state_->mutex);
    out.reserve(state_->queue.size());
    for (auto& e : state_->queue) out.push_back(std::move(e));
    state_->queue.clear();
    state_->wake_pending = false;
    return out;
}

void SessionEventReceiver::set_step_due(bool due) {
    if (!state_) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->step_due = due;
        // If a wake is already outstanding, its receiver will find the held events too, so no
        // second one is needed.
        if (!due && !state_->queue.empty() && !state_->wake_pending && state_->wake) {
            state_->wake_pending = true;
            wake = state_->wake;
        }
    }
    if (wake) wake();
}

std::optional<SessionEvent> SessionEventReceiver::recv_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    // Counted before the wait releases the lock, so a sender that gets in afterwards sees the
    // waiter and notifies it.
    ++state_->waiters;
    state_->cv.wait_for(lock, timeout, [&] { return !state_->queue.empty(); });
    --state_->waiters;
    if (state_->queue.empty()) return std::nullopt;
    SessionEvent e = std::move(state_->queue.front());
    state_->queue.pop_front();
    if (state_->queue.empty()) state_->wake_pending = false;
    return e;
}

SessionChannel SessionChannel::create() {
    auto state = std::make_shared<detail::SessionChannelState>();
    return SessionChannel{SessionEventSender(state), SessionEventReceiver(state)};
}

}  // namespace tamvex

#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tcap {

// A multi-producer queue with an optional bound; offers never block.
template <class T>
class Channel {
  public:
    explicit Channel(size_t capacity = 0) : cap_(capacity) {}

    enum class Offer { Taken, Full, Closed };
    // On Full or Closed the item stays with the caller.
    Offer try_send(T& item) {
        {
            std::lock_guard l(mu_);
            if (closed_) return Offer::Closed;
            if (cap_ && q_.size() >= cap_) return Offer::Full;
            q_.push_back(std::move(item));
        }
        cv_.notify_one();
        return Offer::Taken;
    }
    std::optional<T> try_recv() {
        std::lock_guard l(mu_);
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    // Waits up to `timeout` (or for ever when none); none on time-out or when closed and empty.
    std::optional<T> recv(std::optional<std::chrono::nanoseconds> timeout, bool* closed = nullptr) {
        std::unique_lock l(mu_);
        auto ready = [&] { return !q_.empty() || closed_; };
        if (timeout)
            cv_.wait_for(l, *timeout, ready);
        else
            cv_.wait(l, ready);
        if (closed) *closed = closed_ && q_.empty();
        if (q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        return v;
    }
    void close() {
        {
            std::lock_guard l(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> q_;
    size_t cap_;
    bool closed_ = false;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

}  // namespace tcap

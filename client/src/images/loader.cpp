/*
 * Downloads image bytes over HTTP and hands image jobs to worker threads through a locked queue.
 * Workers block in pop() until a job arrives or the queue is closed; closing is final, so later
 * pushes are dropped and each pop() returns none.
 */
#include "images/loader.h"

#include "net/http_agent.h"

#include <utility>

namespace tamvex {

std::expected<std::string, std::string> fetch_image_bytes(const HttpAgent& agent, std::string_view url,
                                                          const std::atomic<bool>* stop) {
    HttpCall call;
    call.method = HttpMethod::Get;
    call.url = std::string(url);
    call.body_cap = kImageBodyCap;
    call.stop = stop;
    HttpOutcome out = agent.perform(call);
    // Checked before the failure text, so an HTTP error status wins when both are set.
    if (out.status && *out.status >= 400) return std::unexpected("HTTP " + std::to_string(*out.status));
    if (out.failure) return std::unexpected(std::move(*out.failure));
    if (!out.status) return std::unexpected(std::string("нет ответа"));
    return std::move(out.body);
}

void ImageJobQueue::push(ImageJob job) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

std::optional<ImageJob> ImageJobQueue::pop() {
    std::unique_lock lock(mutex_);
    // The predicate is tested again on each wake-up, which covers spurious ones and a job already
    // taken by another thread.
    cv_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (closed_) return std::nullopt;
    ImageJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

std::size_t ImageJobQueue::clear() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty deque, so the count is exactly what was dropped.
    return std::exchange(jobs_, {}).size();
}

void ImageJobQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
}

}  // namespace tamvex

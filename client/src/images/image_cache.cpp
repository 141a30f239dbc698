#include "images/image_cache.h"

#include "net/http_agent.h"
#include "platform/usable_cores/usable_cores.h"
#include "util/redact.h"
#include "util/thread_guard.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <thread>

namespace tamvex {

using Clock = Scheduler::Clock;

// What the UI thread and the loader threads share. Results wait here until the UI thread drains
// them all in one batch; one wake is posted per batch, not per result.
struct Images::Shared {
    ImageJobQueue jobs;
    std::shared_ptr<HttpAgent> agent;
    Scheduler* scheduler = nullptr;

    std::mutex mutex;
    std::vector<ImageLoadResult> results;
    bool wake_posted = false;
    bool closed = false;
    int promised = 0;  // posts promised to the scheduler for queued jobs
    std::function<void()> drain;
    // Loader threads still running; the cache's end waits for them so that none is still
    // decoding (and loading Qt's image plugins) while the process exits.
    int running = 0;
    std::condition_variable ended;
    // Downloads wait on the network, decodes on the cores: the loaders fetch side by side, but only
    // this many decode at once (one on a single core), so that a screen of big pictures holds a
    // few decodes' memory.
    std::counting_semaphore<kImageLoaderThreads> decodes{
        std::clamp(int(usable_cores()), 1, kMaxImageDecodes)};

    // Loader side: hands one result over, or drops it when the cache is gone.
    bool deliver(ImageLoadResult result) {
        std::lock_guard lock(mutex);
        if (closed) return false;
        results.push_back(std::move(result));
        --promised;
        if (wake_posted) {
            scheduler->forget_expected();
        } else {
            wake_posted = true;
            scheduler->post_expected(drain);
        }
        return true;
    }
};

namespace {

constexpr auto kRetryAfter = std::chrono::seconds(15);
constexpr auto kMinWakeGap = std::chrono::milliseconds(16);

// The key as given, with a token that slipped into its address taken out.
std::string clean_key(std::string key) {
    const auto bar = key.find('|');
    const std::string_view url = std::string_view(key).substr(0, bar);
    if (url.find('?') == std::string_view::npos) return key;
    std::string out = url_without_token(url);
    if (bar != std::string::npos) out.append(key, bar);
    return out;
}

void run_loader(const std::shared_ptr<Images::Shared>& shared);

}  // namespace

Images::Images(ImagesOptions options)
    : options_(std::move(options)), scheduler_(options_.scheduler ? options_.scheduler : &ui_scheduler()) {
    shared_ = std::make_shared<Shared>();
    shared_->scheduler = scheduler_;
    shared_->drain = [weak = std::weak_ptr<Shared>(shared_), alive = std::weak_ptr<int>(alive_), this] {
        auto shared = weak.lock();
        if (!shared) return;
        std::vector<ImageLoadResult> batch;
        {
            std::lock_guard lock(shared->mutex);
            batch.swap(shared->results);
            shared->wake_posted = false;
        }
        if (alive.expired() || batch.empty()) return;
        apply_results(std::move(batch));
    };
    epoch_ = scheduler_->now();
    last_wake_ = epoch_;
    if (!options_.start_loaders) return;
    shared_->agent = options_.agent ? options_.agent : build_http_agent(60, options_.ca_file);
    for (int i = 0; i < kImageLoaderThreads; ++i) {
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->running;
        }
        try {
            std::thread([shared = shared_, i] {
                const std::string name = "tamvex-img-" + std::to_string(i);
                pthread_setname_np(pthread_self(), name.c_str());
                run_guarded_thread_body(name.c_str(), [&] { run_loader(shared); });
                // OpenSSL's state of this thread goes before the cache hears of the end: left to the
                // thread's exit, it came after the process's exit had ended OpenSSL, and stayed.
                OPENSSL_thread_stop();
                std::lock_guard lock(shared->mutex);
                --shared->running;
                shared->ended.notify_all();
            }).detach();
            ++loaders_;
        } catch (const std::system_error&) {
            // A thread that cannot start is skipped; the others take its share.
            std::lock_guard lock(shared_->mutex);
            --shared_->running;
        }
    }
}

Images::~Images() {
    if (wake_timer_) scheduler_->cancel(wake_timer_);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        for (; shared_->promised > 0; --shared_->promised) scheduler_->forget_expected();
        shared_->results.clear();
    }
    shared_->jobs.close();
    *session_stop_ = true;
    // Downloads end at the stop; only a long decode is left, and a loader still at one after the
    // grace holds just the shared block and drops its result.
    std::unique_lock lock(shared_->mutex);
    if (shared_->ended.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->running == 0; }))
        shared_->agent.reset();  // no loader uses it any more
}

namespace {

void run_loader(const std::shared_ptr<Images::Shared>& shared) {
    while (auto job = shared->jobs.pop()) {
        ImageLoadResult result{job->key, std::unexpected(std::string()), job->session, job->ask};
        auto body = fetch_image_bytes(*shared->agent, job->url, job->stop.get());
        if (!body) {
            result.outcome = std::unexpected(std::move(body.error()));
        } else {
            struct Slot {
                std::counting_semaphore<kImageLoaderThreads>& s;
                explicit Slot(std::counting_semaphore<kImageLoaderThreads>& s) : s(s) { s.acquire(); }
                ~Slot() { s.release(); }
            } slot(shared->decodes);
            result.outcome = decode_image(*body, job->size);
        }
        if (!shared->deliver(std::move(result))) return;
    }
}

}  // namespace

void Images::queue_job(const std::string& key, Loading& loading, std::string_view url) {
    if (loaders_ == 0) return;  // nobody would take it: the entry stays Loading
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed) return;
        ++shared_->promised;
        scheduler_->expect_post();
    }
    loading.ask = ++last_ask_;
    shared_->jobs.push(ImageJob{key, std::string(url), loading.size, session_, session_stop_, loading.ask});
}

std::size_t Images::loading_count() const {
    return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
        return std::holds_alternative<Loading>(e.second);
    }));
}

ImageLookup Images::get(std::string key, std::string_view url, ImageSize size, bool allow_retry) {
    key = clean_key(std::move(key));
    ++use_counter_;
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        if (std::holds_alternative<Loading>(it->second)) return {};
        if (auto* ready = std::get_if<Ready>(&it->second)) {
            ready->last_used = use_counter_;
            ImageLookup out{ImageLookup::State::Ready, ready->width, ready->height, ready->image};
            if (ready->frames) out.image = current_frame(*ready->frames, out.next_frame_ms);
            return out;
        }
        const auto& failed = std::get<Failed>(it->second);
        if (!allow_retry || scheduler_->now() - failed.since < kRetryAfter)
            return {ImageLookup::State::Failed, 0, 0, {}};
        it->second = Loading{size};
    } else {
        it = entries_.emplace(key, Loading{size}).first;
    }
    queue_job(it->first, std::get<Loading>(it->second), url);
    return {};
}

const QImage& Images::current_frame(const AnimatedFrames& frames, float& next_ms) const {
    std::uint64_t total = frames.ends_ms.empty() ? 1 : frames.ends_ms.back();
    if (total == 0) total = 1;
    const auto now = scheduler_->now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch_).count();
    const std::uint64_t t = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) % total;
    std::size_t index = static_cast<std::size_t>(
        std::upper_bound(frames.ends_ms.begin(), frames.ends_ms.end(), t) - frames.ends_ms.begin());
    index = std::min(index, frames.images.size() - 1);
    const std::uint64_t end = index < frames.ends_ms.size() ? frames.ends_ms[index] : t + 1;
    const std::uint64_t remaining = std::max<std::uint64_t>(end > t ? end - t : 1, 1);
    next_ms = animate_ ? float(remaining) : 0.f;
    return frames.images[index];
}

void Images::arm_wake(Clock::time_point due) {
    const Clock::time_point target = std::max(due, last_wake_ + kMinWakeGap);
    if (wake_target_ && *wake_target_ <= target) return;
    if (wake_timer_) scheduler_->cancel(wake_timer_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(target - scheduler_->now());
    wake_target_ = target;
    wake_timer_ = scheduler_->call_after(std::max(wait, std::chrono::milliseconds(0)), [this] {
        wake_timer_ = 0;
        wake_target_.reset();
        last_wake_ = scheduler_->now();
        frame_tick();
    });
}

void Images::frame_tick() {
    if (options_.notify) options_.notify();
}

std::optional<std::uint32_t> Images::peek_square(std::string_view url, std::uint32_t n) const {
    auto it = entries_.find(image_cache_key(url, ImageSize::cover(n, n)));
    if (it == entries_.end()) return std::nullopt;
    const auto* ready = std::get_if<Ready>(&it->second);
    return ready ? ready->tint : std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Images::known_size(std::string_view url) const {
    auto it = known_sizes_.find(url_without_token(url));
    if (it == known_sizes_.end()) return std::nullopt;
    return it->second;
}

void Images::retry(std::string_view url) {
    const std::string base = url_without_token(url);
    std::erase_if(entries_, [&](const auto& e) {
        return std::holds_alternative<Failed>(e.second) && cache_key_url(e.first) == base;
    });
    for (auto& [key, entry] : entries_)
        if (auto* loading = std::get_if<Loading>(&entry); loading && cache_key_url(key) == base)
            queue_job(key, *loading, url);
}

std::vector<QImage> Images::sync_frame(bool animate) {
    if (animate && !animate_) {
        animate_ = true;
        arm_wake(scheduler_->now());
    }
    animate_ = animate;
    return std::exchange(released_, {});
}

void Images::begin_session() {
    ++session_;
    // Its downloads under way end now: no byte of the last session comes in after its end.
    *std::exchange(session_stop_, std::make_shared<std::atomic<bool>>(false)) = true;
    // The last session's loads still waiting are never sent: their addresses carry its token.
    if (const std::size_t dropped = shared_->jobs.clear(); dropped > 0) {
        std::lock_guard lock(shared_->mutex);
        for (std::size_t i = 0; i < dropped; ++i, --shared_->promised) scheduler_->forget_expected();
    }
    for (auto& [key, entry] : entries_)
        if (auto* ready = std::get_if<Ready>(&entry)) {
            released_.push_back(std::move(ready->image));
            if (ready->frames)
                for (std::size_t i = 1; i < ready->frames->images.size(); ++i)
                    released_.push_back(std::move(ready->frames->images[i]));
        }
    entries_.clear();
    known_sizes_.clear();
    total_bytes_ = 0;
}

void Images::apply_results(std::vector<ImageLoadResult> batch) {
    for (ImageLoadResult& r : batch) {
        if (r.session != session_) continue;
        std::string key = clean_key(std::move(r.key));
        if (auto it = entries_.find(key);
            it != entries_.end() && std::visit([](const auto& e) { return e.ask; }, it->second) > r.ask)
            continue;  // the key was asked again since: the newer load answers
        if (!r.outcome) {
            std::cerr << redact_secrets("[img] " + key + ": " + r.outcome.error()) + "\n";
            entries_.insert_or_assign(std::move(key), Failed{scheduler_->now(), r.ask});
            continue;
        }
        DecodedImage& d = *r.outcome;
        if (!is_height_key(key)) known_sizes_[std::string(cache_key_url(key))] = {d.width, d.height};
        ++use_counter_;
        auto old = entries_.find(key);
        if (old != entries_.end()) {
            // A fresh result for a key that is already ready replaces it: its bytes leave the total.
            if (auto* ready = std::get_if<Ready>(&old->second))
                total_bytes_ -= std::min(total_bytes_, ready->bytes);
        }
        total_bytes_ += d.bytes;
        entries_.insert_or_assign(std::move(key), Ready{d.tint, std::move(d.image), d.bytes, use_counter_,
                                                        std::move(d.frames), d.width, d.height, r.ask});
        if (total_bytes_ > options_.budget_high) evict();
    }
    if (options_.notify) options_.notify();
}

void Images::evict() {
    std::vector<std::pair<std::uint64_t, std::string_view>> order;
    for (const auto& [key, entry] : entries_)
        if (const auto* ready = std::get_if<Ready>(&entry)) order.emplace_back(ready->last_used, key);
    std::sort(order.begin(), order.end());
    std::vector<std::string> doomed;
    for (const auto& [used, key] : order) {
        if (total_bytes_ <= options_.budget_low) break;
        auto& ready = std::get<Ready>(entries_.find(key)->second);
        total_bytes_ -= std::min(total_bytes_, ready.bytes);
        released_.push_back(std::move(ready.image));
        if (ready.frames)
            for (std::size_t i = 1; i < ready.frames->images.size(); ++i)
                released_.push_back(std::move(ready.frames->images[i]));
        doomed.emplace_back(key);
    }
    for (const std::string& key : doomed) entries_.erase(key);
}

}  // namespace tamvex

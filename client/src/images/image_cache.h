#pragma once

#include "images/decode.h"
#include "images/image_size.h"
#include "images/loader.h"
#include "tasks/scheduler.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tamvex {

class HttpAgent;

struct ImagesOptions {
    // The agent the loaders share; none: one with a 60 s time-out trusting `ca_file` as well.
    std::shared_ptr<HttpAgent> agent;
    std::string ca_file;
    // Asks the views to render again; called once per applied batch and per frame tick.
    std::function<void()> notify;
    // Where results are applied and timers run; the UI scheduler when null.
    Scheduler* scheduler = nullptr;
    // Above `budget_high` decoded bytes the least recently used pictures go until `budget_low` remain.
    std::uint64_t budget_high = 160ull << 20;
    std::uint64_t budget_low = 120ull << 20;
    // Off for tests that feed `apply_results` by hand.
    bool start_loaders = true;
};

struct ImageLookup {
    enum class State : std::uint8_t { Ready, Loading, Failed };
    State state = State::Loading;
    std::uint32_t width = 0, height = 0;
    QImage image;  // the still picture or the animation's current frame
    // An animation's time to its next frame while animations run, else 0. The window wakes for
    // it only while the picture is seen (frame_img), so a hidden one costs nothing.
    float next_frame_ms = 0;
    bool ready() const { return state == State::Ready; }
};

// The one owner of every decoded picture from the network. Lives on the UI thread; four loader
// threads fetch and decode, and every batch of finished loads is applied with one notification.
class Images {
  public:
    explicit Images(ImagesOptions options);
    ~Images();
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

    // `key` as built by `image_cache_key` (a token left in it is taken out); `url` is fetched as given.
    ImageLookup get(std::string key, std::string_view url, ImageSize size, bool allow_retry);
    // The tint of a loaded n x n cover picture; changes nothing.
    std::optional<std::uint32_t> peek_square(std::string_view url, std::uint32_t n) const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> known_size(std::string_view url) const;
    // Forgets the failed loads of the address at every size: the next look-up loads it again. Its
    // loads under way are asked again: a failure of theirs that lands later answers an older ask.
    void retry(std::string_view url);
    // Switches animation on or off and hands over the pictures eviction let go.
    std::vector<QImage> sync_frame(bool animate);

    void apply_results(std::vector<ImageLoadResult> batch);
    void frame_tick();
    // A new sign-in: every picture of the last session goes, its loads still waiting are dropped,
    // and those under way stop at once.
    void begin_session();

    struct Shared;  // with the loader threads

    // For tests and the benchmark.
    std::uint64_t total_bytes() const { return total_bytes_; }
    bool has_entry(std::string_view key) const { return entries_.contains(std::string(key)); }
    std::size_t entry_count() const { return entries_.size(); }
    // Entries whose load has not finished yet.
    std::size_t loading_count() const;
    int loader_threads() const { return loaders_; }

  private:
    struct Loading {
        ImageSize size;
        // A result that answers an older ask of the key than the entry's changes nothing.
        std::uint64_t ask = 0;
    };
    struct Ready {
        std::optional<std::uint32_t> tint;
        QImage image;
        std::uint64_t bytes = 0;
        std::uint64_t last_used = 0;
        std::optional<AnimatedFrames> frames;
        std::uint32_t width = 0, height = 0;
        std::uint64_t ask = 0;
    };
    struct Failed {
        Scheduler::Clock::time_point since;
        std::uint64_t ask = 0;
    };
    using Entry = std::variant<Loading, Ready, Failed>;

    void queue_job(const std::string& key, Loading& loading, std::string_view url);
    const QImage& current_frame(const AnimatedFrames& frames, float& next_ms) const;
    void arm_wake(Scheduler::Clock::time_point due);
    void evict();

    ImagesOptions options_;
    Scheduler* scheduler_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int loaders_ = 0;

    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>> known_sizes_;
    std::vector<QImage> released_;
    Scheduler::Clock::time_point epoch_;
    std::uint64_t use_counter_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t session_ = 0;
    std::uint64_t last_ask_ = 0;
    std::shared_ptr<std::atomic<bool>> session_stop_ = std::make_shared<std::atomic<bool>>(false);
    bool animate_ = true;

    // The frame ticker: one timer, at most one wake every 16 ms.
    Scheduler::Clock::time_point last_wake_;
    std::optional<Scheduler::Clock::time_point> wake_target_;
    Scheduler::TimerId wake_timer_ = 0;
};

// What a view calls while rendering: never blocks, never loads on the UI thread.
inline ImageLookup image_cache_get(Images& images, std::string key, std::string_view url, ImageSize size,
                                   bool allow_retry) {
    return images.get(std::move(key), url, size, allow_retry);
}

}  // namespace tamvex

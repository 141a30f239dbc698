#pragma once

// A sound-effect back end that records what the player thread starts, for the view's tests.

#include "app/app_view.h"
#include "app/environment.h"
#include "app/sfx/state.h"
#include "sfx/player.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tamvex::testing {

class SfxCapture : public SfxBackend {
  public:
    struct Seen {
        std::string name;
        float gain, rate;
        std::uint32_t rate_hz;
    };
    std::unique_ptr<SfxVoiceOutput> start(const SfxRequest& r, std::vector<std::int16_t>,
                                          std::uint32_t rate_hz) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(r.clip.name), r.gain, r.rate, rate_hz});
        wake_.notify_all();
        auto v = std::make_unique<Finished>();
        v->owner = this;
        return v;
    }
    // What the view's player started up to now: a marker request goes through its queue behind
    // everything sent before it, so nothing queued earlier can still be on its way. A view that
    // never queued a sound has no player thread.
    std::vector<Seen> drain(AppView& view) {
        if (!view.sfx.player) return {};
        view.sfx.player->send({SoundClip{kMarker, nullptr, 0}, 1.f, 1.f});
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::seconds(10),
                       [&] { return !seen_.empty() && seen_.back().name == kMarker; });
        std::vector<Seen> out = std::move(seen_);
        seen_.clear();
        if (!out.empty() && out.back().name == kMarker) out.pop_back();
        return out;
    }

    // Voices play until they are stopped; how many were.
    std::atomic<bool> held{false};
    std::atomic<int> stops{0};

  private:
    static constexpr const char* kMarker = "marker";
    struct Finished : SfxVoiceOutput {
        SfxCapture* owner;
        bool done() override { return !owner->held; }
        void stop() override { ++owner->stops; }
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Seen> seen_;
};

// The view's sounds go to `capture`, and none of them is ever too late to start: the player thread
// of a loaded machine may come to a request long after it was queued.
inline void capture_sounds(AppEnvironment& env, std::shared_ptr<SfxCapture> capture) {
    env.sfx_backend = std::move(capture);
    env.sfx_clock = [] { return SfxThread::Clock::time_point{}; };
}

}  // namespace tamvex::testing

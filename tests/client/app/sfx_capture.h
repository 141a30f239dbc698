#pragma once

// A sound-effect back end that records what the player thread starts, for the view's tests.

#include "sfx/player.h"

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
        return std::make_unique<Finished>();
    }
    // What was started up to now: a marker request goes through the queue behind everything sent
    // before it, so nothing queued earlier can still be on its way.
    std::vector<Seen> drain() {
        sfx_send({SoundClip{kMarker, nullptr, 0}, 1.f, 1.f});
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::seconds(10),
                       [&] { return !seen_.empty() && seen_.back().name == kMarker; });
        std::vector<Seen> out = std::move(seen_);
        seen_.clear();
        if (!out.empty() && out.back().name == kMarker) out.pop_back();
        return out;
    }

  private:
    static constexpr const char* kMarker = "marker";
    struct Finished : SfxVoiceOutput {
        bool done() override { return true; }
        void stop() override {}
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Seen> seen_;
};

}  // namespace tamvex::testing

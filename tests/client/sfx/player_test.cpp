// The player's sample scaling, rates and voice list, and the player thread on a capturing back end.
#include "sfx/player.h"
#include "platform/audio_backend/sim_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

// Goes through uint16_t so that negative samples are split by their bit pattern: -3 is 0xFFFD and
// gives FD FF, low byte first.
std::vector<unsigned char> le_bytes(std::initializer_list<std::int16_t> samples) {
    std::vector<unsigned char> out;
    for (std::int16_t s : samples) {
        out.push_back(static_cast<unsigned char>(std::uint16_t(s) & 0xff));
        out.push_back(static_cast<unsigned char>(std::uint16_t(s) >> 8));
    }
    return out;
}

TEST(SfxScale, ScalesClampsAndCutsTowardZero) {
    const auto bytes = le_bytes({32767, -32768, 3, -3, 0});
    EXPECT_EQ(scale_samples(bytes, 1.f), (std::vector<std::int16_t>{32767, -32768, 3, -3, 0}));
    // Halves are cut toward zero on both sides: 1.5 becomes 1 and -1.5 becomes -1, where rounding
    // down would give -2.
    EXPECT_EQ(scale_samples(bytes, 0.5f), (std::vector<std::int16_t>{16383, -16384, 1, -1, 0}));
    // Doubling 32767 gives 65534, which is clamped to 32767 instead of wrapping to a negative
    // sample.
    EXPECT_EQ(scale_samples(bytes, 2.f), (std::vector<std::int16_t>{32767, -32768, 6, -6, 0}));
    // Eleven bytes hold five whole samples and one byte left over.
    auto odd = bytes;
    odd.push_back(0x7f);
    EXPECT_EQ(scale_samples(odd, 1.f).size(), 5u) << "a trailing odd byte is ignored";
}

TEST(SfxScale, RatesRoundToWholeSamplesPerSecond) {
    // The rate multiplies 48000. As a float 1.26 lies slightly below its decimal value, so the
    // exact product falls just short of 60480 and has to be rounded, not cut. Zero and negative
    // rates give 0, and 1e6 would need 48 billion, so it stops at the largest 32-bit value.
    struct Case {
        float rate;
        std::uint32_t hz;
    } cases[] = {{1.26f, 60480}, {0.985f, 47280}, {2.f, 96000},       {1.f, 48000},
                 {0.f, 0},       {-1.f, 0},       {1e6f, 4294967295u}};
    for (const auto& c : cases) EXPECT_EQ(playback_rate_hz(c.rate), c.hz) << c.rate;
}

// Voices that play until the test says they are done.
class HeldBackend : public SfxBackend {
  public:
    struct Voice : SfxVoiceOutput {
        // Points at the back end's flag, so one write ends all its voices together. The back end
        // therefore has to outlive them; the tests ensure that by holding it in a shared pointer
        // declared before the player.
        bool* finished;
        bool stopped = false;
        bool done() override { return *finished; }
        void stop() override { stopped = true; }
    };
    // Notes the clip and the rate for the test to check, and lets the samples go unused.
    std::unique_ptr<SfxVoiceOutput> start(const SfxRequest& r, std::vector<std::int16_t> samples,
                                          std::uint32_t rate_hz) override {
        started.push_back(std::string(r.clip.name));
        rates.push_back(rate_hz);
        auto v = std::make_unique<Voice>();
        v->finished = &finished;
        return v;
    }
    bool finished = false;
    std::vector<std::string> started;
    std::vector<std::uint32_t> rates;
};

TEST(SfxPlayerVoices, AnEleventhVoiceIsRefusedUntilOneEnds) {
    auto backend = std::make_shared<HeldBackend>();
    auto t = std::chrono::steady_clock::time_point{};
    // The second callable is the player's clock. It reads t, which this test never moves, so no
    // voice can end by age and a refusal comes from the number of voices alone.
    SfxPlayer player([backend] { return backend; }, [&] { return t; });
    const auto clip = find_sound_clip("glass", "ui_pop");
    ASSERT_TRUE(clip);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(player.start({*clip, 0.5f, 1.26f}));
    EXPECT_FALSE(player.start({*clip, 0.5f, 1.f})) << "ten voices play";
    // Still ten: the refused request never reached the back end.
    EXPECT_EQ(backend->started.size(), 10u);
    EXPECT_EQ(backend->rates.front(), 60480u);
    // Reaping removes finished voices, and none is finished yet, so all ten keep their places.
    player.reap();
    EXPECT_EQ(player.playing(), 10u);

    backend->finished = true;
    player.reap();
    EXPECT_EQ(player.playing(), 0u);
    EXPECT_TRUE(player.start({*clip, 0.5f, 1.f})) << "once voices end the next one plays";
}

TEST(SfxPlayerVoices, AVoiceThatNeverEndsIsStoppedAfterEightSeconds) {
    auto backend = std::make_shared<HeldBackend>();
    auto t = std::chrono::steady_clock::time_point{};
    SfxPlayer player([backend] { return backend; }, [&] { return t; });
    const auto clip = find_sound_clip("wood", "msg");
    ASSERT_TRUE(player.start({*clip, 1.f, 1.f}));
    // The voices start at 0 and 7999 ms. At 7999 ms both stay; one millisecond later the first is
    // exactly 8000 ms old and goes, while the second is 1 ms old. The limit thus takes effect at
    // eight seconds, not after it.
    t += 7999ms;
    ASSERT_TRUE(player.start({*clip, 1.f, 1.f}));
    player.reap();
    EXPECT_EQ(player.playing(), 2u);
    t += 1ms;
    player.reap();
    EXPECT_EQ(player.playing(), 1u) << "the first voice reached 8 s";
}

TEST(SfxPlayerVoices, PlaysOnTheAudioLayerAtTheRequestedRate) {
    // Time on this audio layer moves when the test advances it, so the voice cannot finish between
    // the start and the checks.
    VirtualClock clock;
    auto audio = make_null_backend(clock.clock());
    auto backend = audio_layer_sfx_backend(audio);
    SfxPlayer player([backend] { return backend; });
    const auto clip = find_sound_clip("glass", "ui_click");
    ASSERT_TRUE(player.start({*clip, 1.f, 2.f}));
    auto room = audio->room();
    {
        // The count is read under the room's mutex, and the block releases it before the player is
        // used again. For a clip of 9600 bytes, 4800 samples, the expected count is 2400.
        std::lock_guard lock(room->mutex);
        // Twice as fast: half as many samples reach the 48 kHz device.
        EXPECT_EQ(room->play.written, clip->length / 2 / 2);
    }
    player.reap();
    EXPECT_EQ(player.playing(), 1u) << "nothing has played on the stopped clock";
    clock.advance(48000);
    player.reap();
    EXPECT_EQ(player.playing(), 0u);
    audio->fail_playback = true;
    EXPECT_FALSE(player.start({*clip, 1.f, 1.f})) << "a device that cannot open drops the request";
}

// The player thread, in request order, on a back end that records what it is asked. Its voices
// end at once, or, held, only when they are stopped.
class Recorder : public SfxBackend {
  public:
    explicit Recorder(bool held = false) : held_(held) {}
    // Each voice reports its stop to the shared counter, so the count survives the voice itself.
    struct Voice : SfxVoiceOutput {
        Recorder* owner;
        bool held;
        bool done() override { return !held; }
        void stop() override { ++owner->stops; }
    };
    std::unique_ptr<SfxVoiceOutput> start(const SfxRequest& r, std::vector<std::int16_t>,
                                          std::uint32_t) override {
        // A unique_lock, because the stall below has to release the mutex while it waits;
        // otherwise wait_for and end_stall would block on it.
        std::unique_lock lock(mutex);
        names.emplace_back(r.clip.name);
        wake.notify_all();
        // As a stalled sound server holds the opening of a device.
        if (stall_first && names.size() == 1) wake.wait(lock, [&] { return !stall_first; });
        auto v = std::make_unique<Voice>();
        v->owner = this;
        v->held = held_;
        return v;
    }
    // True once at least n requests have been recorded, false after ten seconds. The predicate is
    // checked before sleeping, so requests recorded earlier are not missed.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, 10s, [&] { return names.size() >= n; });
    }
    void end_stall() {
        std::lock_guard lock(mutex);
        stall_first = false;
        wake.notify_all();
    }
    // Guards the names and the stall flag, which the test and the player thread share.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> names;
    // Atomic because stop() raises it without taking the mutex.
    std::atomic<int> stops{0};
    bool stall_first = false;

  private:
    bool held_;
};

TEST(SfxThread, PlaysEveryRequestInOrder) {
    auto rec = std::make_shared<Recorder>();
    SfxThread thread(rec);
    // Twelve requests, more than the ten voices that may play at once: the last two get through
    // because these voices are done at once and free their places.
    const char* sounds[] = {"ui_open", "msg",      "ui_close", "ui_tab",  "ui_pop",   "ui_on",
                            "ui_off",  "ui_click", "msg",      "ui_open", "ui_close", "msg"};
    for (const char* s : sounds) thread.send({*find_sound_clip("bells", s), 0.5f, 1.f});
    ASSERT_TRUE(rec->wait_for(std::size(sounds)));
    // The player thread is still alive here, so the names are read under the lock.
    std::lock_guard lock(rec->mutex);
    ASSERT_EQ(rec->names.size(), std::size(sounds)) << "finished voices never hold the cap";
    for (std::size_t i = 0; i < std::size(sounds); ++i)
        EXPECT_EQ(rec->names[i], std::string("bells/") + sounds[i]);
}

// The first sound's device takes a second to open, as with a stalled sound server: the sounds
// asked for meanwhile are dropped rather than played all at once when it comes back; the next one
// plays.
TEST(SfxThread, SoundsThatWaitedOutAStallAreDropped) {
    auto rec = std::make_shared<Recorder>();
    // Set before the thread object exists, so no lock is needed.
    rec->stall_first = true;
    // Atomic, since the clock callable may run on the player thread while the test sets the time.
    // Declared before the thread object, so it outlives the thread that reads it.
    std::atomic<std::int64_t> now_ms{0};
    SfxThread thread(rec,
                     [&] { return SfxThread::Clock::time_point(std::chrono::milliseconds(now_ms.load())); });
    thread.send({*find_sound_clip("bells", "msg"), 0.5f, 1.f});
    // Waits until the first request is inside the stalled start, so that the next three queue up
    // behind it.
    ASSERT_TRUE(rec->wait_for(1));
    for (const char* s : {"ui_open", "ui_click", "ui_close"})
        thread.send({*find_sound_clip("bells", s), 0.5f, 1.f});
    // Time has to move before the stall ends; in the other order the thread could take the three
    // queued sounds while they still had no age. They were sent at 0 and are now 1000 ms old,
    // while "ui_tab" below is sent at 1000 and is fresh.
    now_ms = 1000;
    rec->end_stall();
    thread.send({*find_sound_clip("bells", "ui_tab"), 0.5f, 1.f});
    // Waiting for two names is enough: a queued sound that was wrongly played would come before
    // "ui_tab" and show in the comparison.
    ASSERT_TRUE(rec->wait_for(2));
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->names, (std::vector<std::string>{"bells/msg", "bells/ui_tab"}));
}

TEST(SfxThread, StartsWithTheFirstRequestAndItsEndStopsTheVoicesAndJoins) {
    auto rec = std::make_shared<Recorder>(true);
    {
        SfxThread thread(rec);
        EXPECT_FALSE(thread.started()) << "no sound, no thread";
        thread.send({*find_sound_clip("glass", "msg"), 0.5f, 1.f});
        thread.send({*find_sound_clip("glass", "ui_open"), 0.5f, 1.f});
        EXPECT_TRUE(thread.started());
        // Both requests have to reach the back end before the block ends, or there would not be
        // two voices for the destructor to stop.
        ASSERT_TRUE(rec->wait_for(2));
        EXPECT_EQ(rec->stops.load(), 0) << "held voices still play";
    }
    // The destructor returned only after the thread stopped both voices and ended.
    EXPECT_EQ(rec->stops.load(), 2);
    // The test's own pointer is the last one, so the thread and its player have released theirs.
    EXPECT_EQ(rec.use_count(), 1) << "nothing of the thread holds the back end any more";
}

}  // namespace
}  // namespace tamvex

/*
 * Feeds hand-built video packets into a receiver and checks which of them get through to a
 * callback or, without one, to a queue of framed packets. A lost packet, a full queue or an
 * explicit resync makes the receiver drop deltas until a keyframe of the active layer arrives, and
 * meanwhile it asks for one at growing intervals. Decoded frames take a separate path: the newest
 * replaces the one before it, and one notice stands until it is taken. The last group starts a
 * real child process from a temporary folder and watches its arguments and the event that ends the
 * watch.
 */
#include "program_paths.h"
#include "watch_receiver/watch_receiver.h"

#include "client/screen_sender/share_fixture.h"
#include "diagnostics/diagnostics.h"
#include "media_packet/media_packet.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<uint8_t> video(bool key, uint32_t id, uint16_t seq, std::vector<uint8_t> au = {0xAA, 0xBB}) {
    return make_video_packet(key, id, seq, au);
}

// The sequence numbers of the taken packets, read back from what reaches the decoder side.
struct Taken {
    std::vector<std::string> log;
    std::shared_ptr<WatchReceiver> r;
    // The callback captures `this`, so a Taken must stay where it was built. `log` is declared
    // before `r`, so it is built first and destroyed last, and the callback has a log to write to
    // while this object owns the receiver.
    explicit Taken(uint32_t id)
        : r(std::make_shared<WatchReceiver>(id, 0, [this](bool key, std::span<const uint8_t> au) {
              log.push_back(std::string(key ? "K" : "D") + std::to_string(au[0]));
          })) {}
    // The payload is the low byte of the sequence number, which is why packet 65535 shows up in
    // the log as K255.
    void feed(bool key, uint32_t id, uint16_t seq) { r->accept_media_packet(video(key, id, seq, {uint8_t(seq)})); }
};

TEST(WatchReceiverSequence, TakesItsLayerInOrder) {
    struct Step {
        bool key;
        uint16_t seq;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> taken;
    };
    // Each row starts a new receiver. In the gap row 12 is missing, so 13 is dropped, and so is 14
    // although it follows 13: both build on a picture that never came. Keyframe 15 starts the run
    // again and 16 continues it. A repeat is different: it is dropped without breaking the run, so
    // 7 still follows the first 6.
    const Case cases[] = {
        {"delta before a keyframe", {{false, 1}, {true, 2}, {false, 3}}, {"K2", "D3"}},
        {"in order", {{true, 10}, {false, 11}, {false, 12}, {false, 13}}, {"K10", "D11", "D12", "D13"}},
        {"a gap waits for the next keyframe",
         {{true, 10}, {false, 11}, {false, 13}, {false, 14}, {true, 15}, {false, 16}},
         {"K10", "D11", "K15", "D16"}},
        {"wrapping", {{true, 65535}, {false, 0}, {false, 1}}, {"K255", "D0", "D1"}},
        {"a repeated keyframe is dropped", {{true, 5}, {true, 5}, {false, 6}}, {"K5", "D6"}},
        {"a repeated delta is dropped", {{true, 5}, {false, 6}, {false, 6}, {false, 7}}, {"K5", "D6", "D7"}},
    };
    for (const auto& c : cases) {
        Taken t(50);
        for (auto s : c.steps) t.feed(s.key, 50, s.seq);
        EXPECT_EQ(t.log, c.taken) << c.name;
    }
}

TEST(WatchReceiverSequence, OnlyTheActiveLayerAndSaneSizes) {
    Taken t(50);
    t.r->want_low.store(true);
    t.feed(true, 50, 1);  // no low id yet: the main layer is the active one
    t.r->low_id.store(7);
    // With a low id known, the active layer is now 7. The resync makes the receiver wait for a
    // keyframe, so keyframe 2 of stream 50 is ignored, keyframe 3 of stream 7 is taken, and 51 is
    // neither layer.
    t.r->resync();
    t.feed(true, 50, 2);
    t.feed(true, 7, 3);
    t.feed(true, 51, 4);
    EXPECT_EQ(t.log, (std::vector<std::string>{"K1", "K3"}));
    t.r->accept_media_packet(std::vector<uint8_t>{2, 0, 0, 0, 7, 0, 9, 0, 0});  // 9 bytes: too short
    t.r->accept_media_packet(std::vector<uint8_t>(1048584, 2));                // too long
    EXPECT_EQ(t.log.size(), 2u);
}

TEST(WatchReceiverResync, KeepsAskingWithBackOffUntilAKeyframe) {
    WatchReceiver r(50, 0);
    const auto t0 = WatchReceiver::Clock::now();
    r.resync(t0);
    struct Ask {
        std::chrono::milliseconds at;
        bool asks;
    };
    // The asks fall at 0, 3, 13, 23 and 33 s. The second comes within 3 s of the first, and the
    // later ones wait 10 s each, as the refusal at 12.9 s and the ask at 13 s show.
    const Ask asks[] = {{0ms, true},     {1000ms, false},  {3000ms, true},   {5000ms, false},
                        {12900ms, false}, {13000ms, true},  {22000ms, false}, {23000ms, true},
                        {33000ms, true}};
    // The rows must run in time order, because a granted ask moves the time of the next one. The
    // times are passed in, so the test never sleeps.
    for (auto a : asks)
        EXPECT_EQ(r.resync_request(t0 + a.at).has_value(), a.asks) << "at " << a.at.count() << " ms";
    EXPECT_EQ(r.key_requests.load(), 5u);

    r.accept_media_packet(video(true, 50, 1));
    // The last ask was at 33 s, so another would be due long before 60 s; the silence can only
    // come from the keyframe.
    EXPECT_FALSE(r.resync_request(t0 + 60s)) << "a keyframe came";
    r.want_low.store(true);
    r.low_id.store(9);
    // A new resync starts the back-off afresh, so the ask at the same instant is granted. It names
    // the low layer because that one is wanted and has an id.
    r.resync(t0 + 61s);
    EXPECT_EQ(r.resync_request(t0 + 61s), "low");
    r.stop_with_reason("Просмотр остановлен");
    EXPECT_FALSE(r.resync_request(t0 + 100s)) << "a stopped watch never asks";
}

TEST(WatchReceiverResync, AFullQueueIsALoss) {
    WatchReceiver r(50, 0);  // no helper reads the queue
    r.accept_media_packet(video(true, 50, 0));
    // One keyframe and seven deltas fill the eight places exactly, with nothing lost yet.
    for (uint16_t s = 1; s < 8; ++s) r.accept_media_packet(video(false, 50, s));
    EXPECT_EQ(r.packet_queue.size(), 8u);
    EXPECT_EQ(r.resyncs.load(), 0u);
    r.accept_media_packet(video(false, 50, 8));
    EXPECT_EQ(r.packet_queue.size(), 0u) << "emptied, waiting for a keyframe";
    EXPECT_EQ(r.resyncs.load(), 1u);
    // Packet 9 follows 8 in order, yet it is refused: after the overflow only a keyframe can be
    // decoded on its own.
    r.accept_media_packet(video(false, 50, 9));
    EXPECT_EQ(r.packet_queue.size(), 0u);
    // Framed for the helper: kind, payload length (u32 BE), then the payload.
    r.accept_media_packet(video(true, 50, 10, {1, 2, 3}));
    auto p = r.packet_queue.take();
    ASSERT_TRUE(p);
    // The length 5 covers two bytes that stand ahead of the picture data, then the three bytes 1,
    // 2, 3.
    EXPECT_EQ(*p, (std::vector<uint8_t>{2, 0, 0, 0, 5, 0, 0, 1, 2, 3}));
}

TEST(WatchReceiverFrames, OneNoticeUntilTakenAndOneStop) {
    share_test::incident_dir();
    auto ch = SessionChannel::create();
    WatchReceiver r(50, 0, {}, ch.sender);
    for (uint8_t i = 1; i <= 3; ++i) {
        auto f = std::make_shared<WatchFrame>();
        f->width = 2;
        f->height = 2;
        // 2 x 2 pixels at four bytes each make 16 bytes, all holding the frame's number so the
        // reads below can tell which frame was kept.
        f->bgra.assign(16, i);
        // store_frame only reports whether a notice is due; sending it is the caller's part.
        // Frames 2 and 3 find the first notice still open, so one event results.
        if (r.store_frame(f)) r.events.send(SessionEvent::WatchFrame{r.receiver_number});
    }
    auto events = ch.receiver.drain();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(watch_receiver_handle(r)->bgra[0], 3);
    EXPECT_EQ(r.current_frame()->bgra[0], 3);

    // Incidents of earlier tests stay in the list, so only those after this mark are counted.
    const size_t mark = share_test::incidents().size();
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "ё";
    r.stop_with_reason(long_text);
    r.stop_with_reason("Просмотр остановлен");
    auto lines = share_test::incidents_since(mark, "watch_stop_ended");
    ASSERT_EQ(lines.size(), 1u);
    // The letter takes two bytes in UTF-8, so the limit of 200 is in characters, not bytes. Only
    // the journal line is shortened; the event below carries all 300.
    EXPECT_EQ(utf8_count(lines[0]["reason"].get<std::string>()), 200u);
    EXPECT_TRUE(share_test::incidents_since(mark, "watch_stop_user").empty());
    auto ended = ch.receiver.drain();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].get<SessionEvent::WatchEnded>()->reason, long_text);
    EXPECT_FALSE(watch_receiver_handle(r));
}

// The journal's watch counters count only while it records, and each counts its own happening.
TEST(WatchReceiverCounters, CountWhileTheJournalRecords) {
    JournalGauges& g = journal_gauges();
    // The gauges are shared by the whole process, so they are cleared before the counts and again
    // at the end for the tests that follow.
    auto zero = [&] {
        for (auto* c : {&g.watch_received, &g.watch_decoded, &g.watch_presented, &g.watch_replaced, &g.watch_gaps,
                        &g.watch_overflow})
            c->store(0);
    };
    auto frame = [] {
        auto f = std::make_shared<WatchFrame>();
        f->width = f->height = 2;
        f->bgra.assign(16, 1);
        return f;
    };
    auto run = [&] {
        WatchReceiver r(50, 0);  // no helper reads the queue
        r.accept_media_packet(video(true, 50, 0));
        r.accept_media_packet(video(false, 50, 1));
        r.accept_media_packet(video(false, 50, 3));  // a gap
        r.accept_media_packet(video(true, 50, 4));
        // The gap at 3 emptied the queue, so keyframe 4 is alone in it. Packets 5 to 11 bring it
        // to eight and 12 is the one too many.
        for (uint16_t s = 5; s < 13; ++s) r.accept_media_packet(video(false, 50, s));  // the last overflows
        r.store_frame(frame());
        r.store_frame(frame());  // replaces one never shown
        r.current_frame();
        r.current_frame();
    };
    zero();
    g.journal_recording.store(false);
    run();
    EXPECT_EQ(g.watch_received.load() + g.watch_gaps.load() + g.watch_overflow.load() + g.watch_replaced.load() +
                  g.watch_presented.load(),
              0u);
    g.journal_recording.store(true);
    run();
    g.journal_recording.store(false);
    // Packets 0, 1 and 4, then the eight from 5 to 12. The one that overflows counts as received,
    // the one after the gap does not.
    EXPECT_EQ(g.watch_received.load(), 3u + 8u);
    EXPECT_EQ(g.watch_gaps.load(), 1u);
    EXPECT_EQ(g.watch_overflow.load(), 1u);
    EXPECT_EQ(g.watch_replaced.load(), 1u);
    // Both reads return the same stored frame, and each counts.
    EXPECT_EQ(g.watch_presented.load(), 2u);
    zero();
}

TEST(WatchStop, EventNamesAndTheQualityFallback) {
    // The first text begins with the whole of the plain stop text, so the two must be told apart
    // by more than a common beginning. A text that matches no known reason falls to
    // watch_stop_ended.
    const std::pair<const char*, const char*> names[] = {
        {"Просмотр остановлен: связь потеряна", "watch_stop_connection"},
        {"Потерян кадр", "watch_stop_loss"},
        {"Декодер стрима завершился", "watch_stop_decoder"},
        {"Декодер не поддерживает этот стрим", "watch_stop_decoder"},
        {"Просмотр остановлен", "watch_stop_user"},
        {"Некорректный кадр стрима", "watch_stop_ended"},
    };
    for (auto [text, name] : names) EXPECT_EQ(watch_stop_event(text), name) << text;
    EXPECT_TRUE(watch_quality_fallback_applies(kWatchUnsupported, true, false));
    EXPECT_FALSE(watch_quality_fallback_applies(kWatchDecoderEnded, true, false))
        << "a decoder that merely ended says nothing about the layer";
    EXPECT_FALSE(watch_quality_fallback_applies(kWatchBadFrame, true, false));
    EXPECT_FALSE(watch_quality_fallback_applies(kWatchUnsupported, false, false));
    EXPECT_FALSE(watch_quality_fallback_applies(kWatchUnsupported, true, true));
}

class WatchStart : public ::testing::Test {
  protected:
    void SetUp() override {
        share_test::incident_dir();
        // mkdtemp writes the final name into this array, so it must be writable and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/tamvex-watch-XXXXXX";
        dir_ = fs::path(::mkdtemp(tmpl));
    }
    void TearDown() override {
        ::unsetenv("TAMVEX_STANDIN");
        fs::remove_all(dir_);
    }
    // Puts the helper beside the path given as the client's own executable, which itself is never
    // created. With null the folder stays without a helper. copy_file throws when the target
    // exists, so a test can ask for a helper once.
    WatchStartRequest request(const char* helper) {
        if (helper) fs::copy_file(helper, dir_ / kCaptureHelperName);
        WatchStartRequest r;
        r.stream_id = 50;
        r.width = 640;
        r.height = 360;
        r.events = channel_.sender;
        r.own_executable = dir_ / "client";
        return r;
    }
    fs::path dir_;
    SessionChannel channel_ = SessionChannel::create();
};

TEST_F(WatchStart, RefusesBadSizesAndAMissingHelper) {
    struct Case {
        uint32_t id, w, h;
    };
    // 1281 and 1081 are odd; 1922 is even, so there only the size can be at fault. No helper is
    // present either, so these answers also show that the request is checked before the helper is
    // looked for.
    for (auto c : {Case{50, 1281, 720}, Case{50, 1280, 1081}, Case{0, 640, 360}, Case{50, 1922, 1080}}) {
        auto req = request(nullptr);
        req.stream_id = c.id;
        req.width = c.w;
        req.height = c.h;
        auto r = start_watch_receiver(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Неподдерживаемое разрешение стрима") << c.w << "x" << c.h;
    }
    auto r = start_watch_receiver(request(nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Модуль видео не найден");
}

TEST_F(WatchStart, TheWatchHelperRunsUnderTheMemoryLimit) {
    const fs::path record = dir_ / "record.txt";
    ::setenv("TAMVEX_STANDIN_OUT", record.c_str(), 1);
    ::setenv("TAMVEX_STANDIN", "args", 1);
    auto req = request(STANDIN_HELPER);
    req.memory_limit_mib = 2048;
    auto r = start_watch_receiver(req);
    ASSERT_TRUE(r) << r.error();
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::string rec;
    // The child writes at its own pace, so the file is read again until its closing mark appears
    // or five seconds pass.
    while (rec.find("--\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        rec = testing_files::slurp(record);
    }
    EXPECT_NE(rec.find("--watch\n640\n360\n"), std::string::npos) << rec;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(rec.find("limit 2048\n"), std::string::npos) << rec;
#else
    std::printf("memory limit not checked: the address checker's helper cannot run under one\n");
#endif
    (*r)->stop_with_reason("Просмотр остановлен");
}

TEST_F(WatchStart, ImpossibleFrameHeaderEndsTheWatch) {
    // The stand-in answers the first packet it reads with its start message: bytes that read as a
    // frame header of an impossible size.
    ::setenv("TAMVEX_STANDIN", "args", 1);
    auto r = start_watch_receiver(request(STANDIN_HELPER));
    ASSERT_TRUE(r) << r.error();
    std::optional<SessionEvent> e;
    // At most 100 waits of 50 ms, five seconds in all. Other events are thrown away so that the
    // loop goes on to the end of the watch.
    for (int i = 0; i < 100 && !e; ++i) {
        e = channel_.receiver.recv_for(50ms);
        if (e && !e->is<SessionEvent::WatchEnded>()) e.reset();
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get<SessionEvent::WatchEnded>()->reason, "Некорректный кадр стрима");
}

}  // namespace
}  // namespace tamvex

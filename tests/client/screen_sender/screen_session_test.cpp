/*
 * Drives a screen share's session directly, without starting a helper. Encoded units pushed into a
 * layer pass the rules of its VideoSendQueue and come out as packets with a header and a number of
 * that layer's own; a layer without a stream id drops them. Commands meant for the helper are read
 * back from the fixture, and incidents and events show what a stop reported. A stop is final: the
 * first one sets the reason, and afterwards the session gives no packets, sends no commands and
 * accepts no socket or helper.
 */
#include "screen_sender/screen_session.h"

#include "media_packet/media_packet.h"
#include "share_fixture.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
using share_test::SessionWithSink;

std::vector<uint8_t> unit(size_t n, uint8_t fill = 0xAB) {
    return std::vector<uint8_t>(n, fill);
}

// A delta builds on the units before it, so once the queue has been emptied it is useless until
// the next keyframe. The cases follow that rule through the three limits: units queued, bytes in
// one unit and bytes in all.
TEST(VideoSendQueue, PushRules) {
    struct Step {
        bool key;
        size_t size;
        // What push returns: whether the caller should ask the helper for a keyframe.
        bool want_request;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t queued;
        uint32_t overflows;
        bool waiting;
    };
    const size_t max = VideoSendQueue::kMaxUnitBytes;
    // Two units of 512 KiB make exactly 1 MiB and stay; one more byte empties the queue although
    // three units are allowed. A keyframe as the fourth unit also counts as an overflow, but it
    // asks for nothing, because the stream can start again from it.
    const Case cases[] = {
        {"delta before any keyframe is dropped", {{false, 10, false}}, 0, 0, true},
        {"keyframe then deltas queue", {{true, 10, false}, {false, 10, false}, {false, 10, false}}, 3, 0, false},
        {"a fourth delta empties the queue and asks for a keyframe",
         {{true, 10, false}, {false, 10, false}, {false, 10, false}, {false, 10, true}}, 0, 1, true},
        {"a fourth unit that is a keyframe stays as the only one",
         {{true, 10, false}, {false, 10, false}, {false, 10, false}, {true, 10, false}}, 1, 1, false},
        {"an empty unit empties and asks", {{true, 10, false}, {true, 0, true}}, 0, 1, true},
        {"exactly 512 KiB is taken", {{true, max, false}}, 1, 0, false},
        {"one byte more empties and asks", {{true, 10, false}, {true, max + 1, true}}, 0, 1, true},
        {"more than 1 MiB in all empties", {{true, max, false}, {false, max, false}, {false, 1, true}}, 0, 1, true},
        {"deltas after an emptying wait for a keyframe",
         {{true, 0, true}, {false, 10, false}, {true, 10, false}, {false, 10, false}}, 2, 1, false},
    };
    for (const auto& c : cases) {
        VideoSendQueue q;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            EXPECT_EQ(q.push(s.key, unit(s.size)), s.want_request) << c.name << ", step " << i;
        }
        EXPECT_EQ(q.size(), c.queued) << c.name;
        EXPECT_EQ(q.overflows(), c.overflows) << c.name;
        EXPECT_EQ(q.waiting_for_keyframe(), c.waiting) << c.name;
    }
}

TEST(ScreenSessionPackets, HeaderAndSequencesWrapPerLayer) {
    SessionWithSink t;
    auto& s = *t.session;
    s.push_main_access_unit(unit(4), true);  // no stream id yet: dropped
    s.set_stream_ids(0x01020304, 0);
    s.set_low_stream_id(0x0A0B0C0D);
    EXPECT_FALSE(s.next_main_video_packet());

    s.push_main_access_unit({9, 8, 7}, true);
    auto first = s.next_main_video_packet();
    ASSERT_TRUE(first);
    // The header has nine bytes: kind 2 for a keyframe, the id big-endian, the sequence number in
    // two bytes and two zero bytes. The payload 9 8 7 follows.
    EXPECT_EQ(*first, (std::vector<uint8_t>{2, 1, 2, 3, 4, 0, 0, 0, 0, 9, 8, 7}));
    s.push_main_access_unit({5}, false);
    auto delta = s.next_main_video_packet();
    ASSERT_TRUE(delta);
    // A delta has kind 3, and the sequence number has moved on to 1.
    EXPECT_EQ(*delta, (std::vector<uint8_t>{3, 1, 2, 3, 4, 0, 1, 0, 0, 5}));

    s.push_low_access_unit({1}, true);
    auto low = s.next_low_video_packet();
    ASSERT_TRUE(low);
    EXPECT_EQ(read_media_header(*low)->id, 0x0A0B0C0Du);
    EXPECT_EQ(read_media_header(*low)->seq, 0) << "each layer counts on its own";

    // Sequence numbers go to built packets only and wrap after 65535.
    for (int i = 2; i < 65536; ++i) {
        // Each unit is taken out at once, so the queue stays far from its limits. Numbers 0 and 1
        // are used up above and the loop takes 2 to 65535, which makes the next packet number 0
        // again.
        s.push_main_access_unit({1}, true);
        ASSERT_TRUE(s.next_main_video_packet());
    }
    s.push_main_access_unit({1}, true);
    auto wrapped = s.next_main_video_packet();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(read_media_header(*wrapped)->seq, 0);
    EXPECT_TRUE(s.active.load());
}

TEST(ScreenSessionPackets, NewStreamIdsWaitForAKeyframeAndAskForOne) {
    SessionWithSink t;
    auto& s = *t.session;
    s.set_stream_ids(10, 11);
    // Command 10 asks for a keyframe of the main layer; setting the ids sends it, since a viewer
    // cannot begin with a delta.
    EXPECT_EQ(t.sent_commands(), (std::vector<int>{10}));
    EXPECT_TRUE(s.started_at());
    s.push_main_access_unit({1}, false);
    EXPECT_FALSE(s.next_main_video_packet()) << "a delta before the keyframe is dropped";
    s.push_main_access_unit({2}, true);
    EXPECT_TRUE(s.next_main_video_packet());
    // The second id given above is not the low layer's: until set_low_stream_id is called, its
    // units are dropped.
    s.push_low_access_unit({1}, true);
    EXPECT_FALSE(s.next_low_video_packet()) << "no low stream id yet";
}

TEST(ScreenSessionCommands, KeyframeRequestsAreThrottled) {
    SessionWithSink t;
    auto& s = *t.session;
    // The times are passed in, so the throttle is tested without sleeping.
    const auto t0 = ScreenSession::Clock::now();
    EXPECT_TRUE(s.request_keyframe(t0));
    EXPECT_FALSE(s.request_keyframe(t0 + 100ms));
    EXPECT_TRUE(s.request_keyframe(t0 + 300ms));
    // The request refused at 100 ms was neither written to the helper nor counted.
    EXPECT_EQ(t.sent_commands(), (std::vector<int>{10, 10}));
    EXPECT_EQ(s.keyframe_requests.load(), 2u);
}

TEST(ScreenSessionCommands, LowOverflowAsksTheLowLayerForAKeyframe) {
    SessionWithSink t;
    auto& s = *t.session;
    s.set_stream_ids(1, 0);
    s.set_low_stream_id(2);
    (void)t.sent_commands();
    // An empty unit is the shortest way to an overflow. The low layer has a command of its own,
    // 13, and it goes out even though the main layer's request was sent just before.
    s.push_low_access_unit(unit(0), true);
    EXPECT_EQ(t.sent_commands(), (std::vector<int>{13}));
    // One request came from setting the stream ids and one from this overflow.
    EXPECT_EQ(s.keyframe_requests.load(), 2u);
}

TEST(ScreenSessionCommands, AFailedWriteStopsTheShare) {
    SessionWithSink t;
    ::close(t.commands);
    // The reading end is closed already, and -1 records that the number no longer belongs to the
    // fixture.
    t.commands = -1;
    EXPECT_FALSE(t.session->send_helper_command(11));
    EXPECT_FALSE(t.session->active.load());
    EXPECT_EQ(t.session->stop_reason(), "Процесс захвата недоступен");
}

TEST(ScreenSessionStop, ReasonCodes) {
    // The user's text has to match in full, as the row with a final dot shows. The hotkey code
    // goes by the word "аварийно" anywhere in the text, so "Аварийная" and "аварийную" do not
    // count as it.
    const std::pair<const char*, const char*> cases[] = {
        {"Демонстрация остановлена", "screen_stop_user"},
        {"Демонстрация остановлена.", "screen_stop_other"},
        {"Демонстрация аварийно остановлена; голосовое соединение отключено", "screen_stop_hotkey"},
        {"Процесс захвата завершился", "screen_stop_capture"},
        {"Неверный размер кадра захвата", "screen_stop_capture"},
        {"Неожиданный формат захвата", "screen_stop_capture"},
        {"Аварийная клавиша Ctrl+F12 недоступна", "screen_stop_other"},
        {"Аварийная клавиша недоступна", "screen_stop_other"},
        {"Не удалось подготовить аварийную остановку", "screen_stop_other"},
        {"Сервер не подтвердил демонстрацию", "screen_stop_other"},
        {"связь потеряна: аварийно", "screen_stop_hotkey"},
    };
    for (auto [msg, code] : cases) EXPECT_EQ(screen_stop_reason_code(msg), code) << msg;
}

TEST(ScreenSessionStop, OnlyTheFirstStopCounts) {
    SessionWithSink t;
    auto& s = *t.session;
    s.push_main_access_unit({1}, true);
    const size_t mark = share_test::incidents().size();
    std::string long_message = "Ошибка захвата: ";
    // The text comes to 316 characters. The letter takes two bytes in UTF-8, so a cut by bytes
    // would give another count than the 200 characters expected below.
    for (int i = 0; i < 300; ++i) long_message += "ж";
    std::vector<std::thread> threads;
    // Four threads race to stop the same share; whichever wins, there must be one record and one
    // event.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { stop_screen_session(s, long_message); });
    for (auto& th : threads) th.join();
    // A late stop with another reason must not replace the first one, hence no screen_stop_user
    // record.
    stop_screen_session(s, "Демонстрация остановлена");

    auto lines = share_test::incidents_since(mark, "screen_stop_capture");
    ASSERT_EQ(lines.size(), 1u);
    const std::string reason = lines[0]["reason"];
    EXPECT_EQ(utf8_count(reason), 200u);
    EXPECT_EQ(lines[0]["uptime_ms"], 0) << "never confirmed by the server";
    EXPECT_EQ(lines[0]["keyframe_reqs"], 0);
    EXPECT_EQ(lines[0]["queue_overflows"], 0);
    EXPECT_TRUE(share_test::incidents_since(mark, "screen_stop_user").empty());

    auto ended = t.events_of<SessionEvent::CaptureEnded>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, long_message) << "the UI gets the whole text";
    EXPECT_EQ(ended[0].screen, 42u);
    EXPECT_FALSE(s.next_main_video_packet());
    EXPECT_FALSE(s.send_helper_command(10));
}

TEST(ScreenSessionStop, EmergencyStopCutsTheSocketAndStopsOnce) {
    SessionWithSink t;
    auto& s = *t.session;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(s.attach_socket_clone(::dup(fds[0])));
    const size_t mark = share_test::incidents().size();
    s.emergency_stop();
    s.emergency_stop();  // a second press finds the share stopped
    char c;
    // fds[0] is still open, so the end of the stream comes from a shutdown of the connection and
    // not from a closed descriptor.
    EXPECT_EQ(::recv(fds[1], &c, 1, MSG_DONTWAIT), 0) << "the peer sees the connection end";
    EXPECT_EQ(share_test::incidents_since(mark, "screen_stop_hotkey").size(), 1u);
    auto ended = t.events_of<SessionEvent::CaptureEnded>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, "Демонстрация аварийно остановлена; голосовое соединение отключено");
    EXPECT_FALSE(s.attach_socket_clone(::dup(fds[0]))) << "no clone once stopped";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ScreenSessionStop, StartedHelperIsStoppedUnlessTheStopCameFirst) {
    SessionWithSink t;
    t.session->stop("Демонстрация остановлена");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // The refusal tells the caller that the share is already over. The command pipe stays with the
    // caller then, which is why the test closes both ends itself.
    EXPECT_FALSE(t.session->install_helper(HelperProcess{}, p[1]));
    ::close(p[0]);
    ::close(p[1]);
}

TEST(StreamDescription, LowLayerOnly) {
    StreamSettings s;
    // Default settings have no low layer, so there is nothing to describe.
    EXPECT_FALSE(stream_description_json(s, "avc1.64002a"));
    s.low_layer = 1;
    s.low_width = 854;
    s.low_height = 480;
    auto j = stream_description_json(s, "avc1.64002a");
    ASSERT_TRUE(j);
    // The dump is compared as text, which fixes the order of the keys too.
    EXPECT_EQ(j->dump(), R"({"codec":"avc1.64002a","width":854,"height":480})");
}

// The connection sleeps until something is queued for it: each unit of a layer with an id and each
// sound packet wakes it; a unit dropped for want of an id does not.
TEST(ScreenSessionWake, QueuedUnitsAndSoundWakeTheSender) {
    SessionWithSink t;
    int wakes = 0;
    // The waker runs within the push itself, so a plain int is enough and can be checked right
    // after the call.
    t.session->set_waker([&] { ++wakes; });
    t.session->push_main_access_unit({1, 2}, true);
    t.session->push_low_access_unit({1, 2}, true);
    EXPECT_EQ(wakes, 0);
    t.session->set_stream_ids(5, 0);
    t.session->set_low_stream_id(6);
    t.session->push_main_access_unit({1, 2}, true);
    t.session->push_low_access_unit({1, 2}, true);
    EXPECT_EQ(wakes, 2);
    t.session->audio->set_stream_id(7);
    t.session->audio->push_opus({1, 2, 3});
    EXPECT_EQ(wakes, 3);
    // A null waker switches the wake-ups off. The lambda refers to wakes, which is destroyed
    // before the session's fixture, so it should not stay installed beyond the test.
    t.session->set_waker(nullptr);
    t.session->push_main_access_unit({1, 2}, false);
    EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace tamvex

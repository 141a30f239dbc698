/*
 * Feeds hand-made byte streams to read_capture_stream through a pipe and checks what the session
 * makes of them. A message is a four-byte length, a kind byte and a payload; kind 1 carries JSON,
 * 2 and 3 video units, 4 sound and 7 a preview. Bad input must stop the share with its own text,
 * while a plain end of output counts as the helper's exit. Most tests let the reader run to the
 * end and then look at events and counters; the last one keeps the pipe open, because a stopped
 * session hands out no packets.
 */
#include "screen_sender/capture_reader.h"

#include "share_fixture.h"
#include "util/fd_io.h"

#include <gtest/gtest.h>

#include <thread>

namespace tamvex {
namespace {

using share_test::SessionWithSink;

// The length is little-endian and counts the kind byte as well: frame(3, "delta") starts with 06
// 00 00 00 03.
std::string frame(uint8_t kind, const std::string& payload) {
    const uint32_t len = uint32_t(payload.size() + 1);
    std::string f;
    for (int i = 0; i < 4; ++i) f.push_back(char(len >> (8 * i)));
    f.push_back(char(kind));
    return f + payload;
}

// Gives the length prefix alone, so a case can announce a size without supplying that many bytes.
std::string raw_length(uint32_t len) {
    std::string f;
    for (int i = 0; i < 4; ++i) f.push_back(char(len >> (8 * i)));
    return f;
}

// Plays the bytes as the helper's output and runs the reader until it ends.
void run_reader(SessionWithSink& t, const std::string& bytes) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // Writing needs a thread of its own: a pipe holds far less than the largest message, so a
    // write from this thread would block before the reader ran. Closing the end afterwards is what
    // the reader sees as the end of output.
    std::thread writer([fd = p[1], bytes] {
        write_all(fd, bytes);
        ::close(fd);
    });
    read_capture_stream(t.session, p[0]);
    writer.join();
}

// A JSON start message of exactly n bytes.
std::string start_json(size_t n) {
    std::string j = R"({"codec":"avc1.64002a","width":1280,"height":720,"pad":""})";
    // The padding goes between the two quotes of "pad", just before the final quote and brace. n
    // must not be below the template's length, since the unsigned subtraction would wrap.
    j.insert(j.size() - 2, std::string(n - j.size(), 'x'));
    return j;
}

TEST(CaptureReader, StopsOnBadInputWithTheRightText) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* stop;
        bool exit_record;
    };
    // Input that breaks the format stops with a text of its own and no exit record; input that
    // merely runs out is taken as the helper's end. The last case keeps 7 of 11 bytes: the length,
    // the kind and "ab".
    const Case cases[] = {
        {"length 0", raw_length(0), "Неверный размер кадра захвата", false},
        {"length above 1 MiB + 1", raw_length(1048578) + "x", "Неверный размер кадра захвата", false},
        {"kind 0", frame(0, "x"), "Неожиданный формат захвата", false},
        {"kind 8", frame(8, "x"), "Неожиданный формат захвата", false},
        {"JSON above 16 KiB", frame(1, start_json(16385)), "Некорректный ответ захвата", false},
        {"helper error", frame(1, R"({"error":"нет экрана"})"), "Ошибка захвата: нет экрана", false},
        {"preview of another size", frame(7, std::string(1000, '\0')), "Неверный размер превью", false},
        {"end of output", frame(1, R"({"audio":"ok"})"), "Процесс захвата завершился", true},
        {"unparsable JSON is ignored", frame(1, "{nope"), "Процесс захвата завершился", true},
        {"cut inside a payload", frame(2, "abcdef").substr(0, 7), "Процесс захвата завершился", true},
    };
    for (const auto& c : cases) {
        SessionWithSink t;
        // Incidents of earlier cases stay in the log, so just the lines after this mark are
        // counted.
        const size_t mark = share_test::incidents().size();
        run_reader(t, c.bytes);
        EXPECT_EQ(t.session->stop_reason(), c.stop) << c.name;
        auto exits = share_test::incidents_since(mark, "capture_helper_exit");
        EXPECT_EQ(exits.size(), c.exit_record ? 1u : 0u) << c.name;
        auto ended = t.events_of<SessionEvent::CaptureEnded>();
        ASSERT_EQ(ended.size(), 1u) << c.name;
        if (c.exit_record) {
            EXPECT_EQ(exits[0]["exit_code"], -1) << c.name << ": no helper to wait for";
            EXPECT_EQ(ended[0].exit_code, -1) << c.name;
        } else {
            EXPECT_EQ(ended[0].exit_code, std::nullopt) << c.name;
        }
    }
}

TEST(CaptureReader, JsonMessagesBecomeEventsInOrder) {
    SessionWithSink t;
    // The largest JSON accepted; the table above has 16385 bytes refused.
    std::string bytes = frame(1, start_json(16384));
    // One message that yields two events, the sound error and then the start.
    bytes += frame(1, R"({"codec":"avc1.64002a","width":1,"height":1,"audio_err":"нет звука"})");
    run_reader(t, bytes);
    std::vector<std::string> kinds;
    for (auto& e : t.channel.receiver.drain()) {
        if (e.is<SessionEvent::CaptureStarted>()) {
            kinds.push_back("started");
            EXPECT_EQ(e.get<SessionEvent::CaptureStarted>()->screen, 42u);
        }
        if (auto* a = e.get<SessionEvent::CaptureAudioUnavailable>()) kinds.push_back("audio:" + a->text);
        if (e.is<SessionEvent::CaptureEnded>()) kinds.push_back("ended");
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "audio:нет звука", "started", "ended"}))
        << "the 16384-byte message is read; the sound error comes before its start";
}

TEST(CaptureReader, VideoSoundAndPreviews) {
    SessionWithSink t;
    // Without a main stream id the units would be dropped before they reach the queue's rules.
    t.session->set_stream_ids(7, 0);
    std::string bytes;
    bytes += frame(2, "");                                // empty unit: the queue is emptied
    bytes += frame(2, std::string(1048576, 'k'));         // the largest message: read, too big a unit
    bytes += frame(4, std::string(3839, 's'));            // sound chunks of the wrong size are dropped
    bytes += frame(2, "key");
    bytes += frame(3, "delta");
    bytes += frame(7, std::string(320 * 180 * 4, '\1'));
    bytes += frame(7, std::string(640 * 360 * 4, '\2'));  // replaces the first without a new notice
    run_reader(t, bytes);
    // The empty unit and the 1 MiB unit each empty the queue once. The latter's length is 1048577
    // with its kind byte, still within the reader's limit, but the unit is above the queue's 512
    // KiB.
    EXPECT_EQ(t.session->main_queue.overflows(), 2u);
    EXPECT_EQ(t.session->stop_reason(), "Процесс захвата завершился") << "ran to the end of the output";
    EXPECT_EQ(t.events_of<SessionEvent::PreviewReady>().size(), 1u);
}

TEST(CaptureReader, UnitsQueueWhileTheShareRuns) {
    SessionWithSink t;
    t.session->set_stream_ids(7, 0);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::thread reader([s = t.session, fd = p[0]] { read_capture_stream(s, fd); });
    // The first delta precedes any keyframe and is dropped, so the first packet out is the key.
    std::string bytes = frame(3, "early delta") + frame(2, "key") + frame(3, "delta") +
                        frame(7, std::string(320 * 180 * 4, '\3'));
    // The preview alone is 230400 bytes, more than a pipe holds by default, so this write finishes
    // because the reader is already draining the other end.
    write_all(p[1], bytes);
    while (!t.session->take_preview()) std::this_thread::yield();  // the preview comes last
    // The stream is read in order, so once the preview is there the units before it are queued.
    auto key = t.session->next_main_video_packet();
    auto delta = t.session->next_main_video_packet();
    ASSERT_TRUE(key && delta);
    // The payload follows a nine-byte video header.
    EXPECT_EQ(std::string(key->begin() + 9, key->end()), "key");
    EXPECT_EQ(std::string(delta->begin() + 9, delta->end()), "delta");
    EXPECT_FALSE(t.session->next_main_video_packet());
    ::close(p[1]);
    // The reader returns when the write end is closed; joining before that would wait forever.
    reader.join();
}

}  // namespace
}  // namespace tamvex

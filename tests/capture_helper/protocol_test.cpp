/*
 * Exercises a pipe protocol in both directions, where each message starts with a four-byte
 * little-endian length that counts the bytes after it. For the outgoing side, several threads
 * share one writer and the received bytes are cut back into frames, while message texts are
 * compared as exact JSON. For the incoming side, byte sequences go through a real pipe and the
 * flags they leave behind are checked. Closing the write end is how a reading side learns that no
 * more is coming. The last test covers the text line that carries frame times.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "frame_times.h"
#include "pipe_protocol.h"

using namespace tcap;

namespace {

// Owns both descriptors. The value -1 marks an end that is not open, which the destructor skips.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        if (::pipe(p) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
    }
    void close_write() {
        ::close(w);
        // Without this the destructor would close the same number again, and by then it may belong
        // to another file.
        w = -1;
    }
    // Returns only when read reports end of input or an error, so the write end has to be closed
    // while this runs on another thread.
    std::vector<uint8_t> read_all() {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(r, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
        return out;
    }
};

// The length covers the kind byte and the payload: 1 0 0 0 7 gives kind 7 with an empty payload
// and moves p on by 5.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> parse_frames(const std::vector<uint8_t>& s) {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    size_t p = 0;
    while (p + 5 <= s.size()) {
        uint32_t len = s[p] | s[p + 1] << 8 | s[p + 2] << 16 | uint32_t(s[p + 3]) << 24;
        out.emplace_back(s[p + 4],
                         std::vector<uint8_t>(s.begin() + long(p + 5), s.begin() + long(p + 4 + len)));
        p += 4 + len;
    }
    // One to four stray bytes at the end stop the loop with p short of the size, so they fail
    // here.
    EXPECT_EQ(p, s.size());
    return out;
}

}  // namespace

TEST(FrameWriter, ConcurrentWritersNeverInterleave) {
    Pipe pipe;
    auto writer = std::make_shared<FrameWriter>(pipe.w);
    std::vector<uint8_t> received;
    // Has to run alongside the writers: a pipe holds a limited amount, and with nobody reading
    // they would block and never be joined.
    std::thread reader([&] { received = pipe.read_all(); });
    std::vector<std::thread> threads;
    // Sizes around the buffer size take both the buffered and the direct path.
    for (uint8_t kind = 1; kind <= 4; ++kind)
        threads.emplace_back([&, kind] {
            for (size_t i = 0; i < 50; ++i) {
                // The payload repeats its own kind, so a foreign byte reveals mixed frames. Sizes
                // wrap at 140000: for kind 1, i = 17 gives 135623 and i = 18 gives 3542.
                std::vector<uint8_t> payload((i * 7919 + kind * 1000) % 140000, kind);
                writer->write_frame(kind, payload);
            }
        });
    for (auto& t : threads) t.join();
    // Written after the joins, so it must arrive last; 4 times 50 frames before it make 201.
    writer->write_frame(7, {});
    pipe.close_write();
    reader.join();
    auto frames = parse_frames(received);
    ASSERT_EQ(frames.size(), 201u);
    for (auto& [kind, payload] : frames)
        for (uint8_t b : payload) ASSERT_EQ(b, kind);
    EXPECT_EQ(frames.back().first, 7);
    EXPECT_TRUE(frames.back().second.empty());
}

// The two writes after the large one check that the writer can still be called once its pipe has
// failed.
TEST(FrameWriter, ClosedPipeIsIgnored) {
    // In a child with the helper's signal set-up: a write into a pipe whose reader is gone must
    // neither end the process nor throw, so the child ends by its own exit.
    EXPECT_EXIT(
        {
            Pipe pipe;
            ::signal(SIGPIPE, SIG_IGN);
            ::close(pipe.r);
            pipe.r = -1;
            FrameWriter w(pipe.w);
            w.write_frame(2, std::vector<uint8_t>(200000, 1));
            w.write_json("{}");
            w.write_frame(2, std::vector<uint8_t>(16, 1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Messages, StartAndErrorTexts) {
    EXPECT_EQ(start_message(1280, 720, std::nullopt),
              R"({"codec":"avc1.64002a","height":720,"port":0,"width":1280})");
    EXPECT_EQ(
        start_message(1920, 1080, LowSize{854, 480}),
        R"({"codec":"avc1.64002a","height":1080,"low":{"codec":"avc1.64002a","height":480,"width":854},"port":0,"width":1920})");
    // Quotes and the newline are escaped, while the non-ASCII letters pass through as UTF-8.
    EXPECT_EQ(json_text_message("error", "x264: \"сбой\"\n"), "{\"error\":\"x264: \\\"сбой\\\"\\n\"}");
}

namespace {

struct ReaderRun {
    // Empty when the input merely ended, otherwise the length that made the reader stop.
    std::optional<uint32_t> switched_off;
    uint8_t main_key, low_on, low_key;
};

// Feeds the input from a second thread while this one reads. The pipe object outlives the join, so
// the feeder can finish even when the reader stops early.
ReaderRun run_reader(const std::vector<uint8_t>& input) {
    Pipe pipe;
    CommandFlags flags;
    std::thread feeder([&] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = ::write(pipe.w, input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        pipe.close_write();
    });
    ReaderRun r;
    r.switched_off = read_commands_from(pipe.r, flags);
    feeder.join();
    r.main_key = flags.main_key;
    r.low_on = flags.low_on;
    r.low_key = flags.low_key;
    return r;
}

std::vector<uint8_t> cmd(uint8_t c) {
    return {1, 0, 0, 0, c};
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CommandReader, EdgeCases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        uint8_t main_key, low_on, low_key;
        std::optional<uint32_t> off;
    };
    // Ten body bytes of which only the first, 10, may act; low_on would become 1 if the 11s
    // counted.
    std::vector<uint8_t> ten{10, 0, 0, 0, 10, 11, 11, 11, 11, 11, 11, 11, 11, 11};
    std::vector<uint8_t> n1024{0, 4, 0, 0};
    n1024.resize(4 + 1024, 0);
    n1024[4] = 13;
    // The length bytes 1 4 give 4 * 256 + 1 = 1025. The body is all 10s, so main_key staying 0
    // shows that neither it nor the command after it was acted on.
    std::vector<uint8_t> n1025{1, 4, 0, 0};
    n1025.resize(4 + 1025, 10);
    Case cases[] = {
        {"key", cmd(10), 1, 0, 0, {}},
        {"ten bytes, first counts", ten, 1, 0, 0, {}},
        {"empty command", std::vector<uint8_t>{0, 0, 0, 0} + cmd(13), 0, 0, 1, {}},
        {"low on", cmd(11), 0, 1, 1, {}},
        {"low on then off", cmd(11) + cmd(12), 0, 0, 1, {}},
        {"off before on", cmd(12), 0, 0, 0, {}},
        {"unknown byte", cmd(99) + cmd(0), 0, 0, 0, {}},
        {"1024 is valid", n1024, 0, 0, 1, {}},
        {"1025 switches off", n1025 + cmd(10), 0, 0, 0, 1025u},
        {"end inside a command", std::vector<uint8_t>{5, 0, 0, 0, 10, 1}, 0, 0, 0, {}},
        {"end inside the length", cmd(10) + std::vector<uint8_t>{1, 0}, 1, 0, 0, {}},
    };
    for (auto& c : cases) {
        auto r = run_reader(c.input);
        EXPECT_EQ(r.main_key, c.main_key) << c.what;
        EXPECT_EQ(r.low_on, c.low_on) << c.what;
        EXPECT_EQ(r.low_key, c.low_key) << c.what;
        EXPECT_EQ(r.switched_off, c.off) << c.what;
    }
}

// The frame loop's times are read back by tests and the benchmark: a line reads back as written,
// anything else is refused rather than read as zeros.
TEST(FrameTimesLine, ReadsBackAsWrittenAndRefusesOtherLines) {
    // The last value needs more than 32 bits, so a narrowed field would show.
    const tcap::FrameTimes t{1, 2, 2, 3, 40, 41, 50, 60, 1234567890123};
    const std::string line = tcap::frame_times_line(t);
    EXPECT_EQ(line,
              "pass=1 changed=2 read=2 got=3 due=40 go=41 converted=50 encoded=60 sent=1234567890123\n");
    EXPECT_EQ(tcap::parse_frame_times(line), t);
    for (const char* bad :
         {"", "pass=1", "pass=1 changed=2 read=2 got=3 due=40 go=41 converted=50 encoded=60",
          "pass=1 changed=2 read=2 got=3 due=40 go=41 converted=50 encoded=60 sent=",
          "pass=1 changed=2 read=2 got=3 due=40 go=41 converted=50 encoded=60 sent=7 more=1",
          "changed=2 pass=1 read=2 got=3 due=40 go=41 converted=50 encoded=60 sent=7",
          "pass=x changed=2 read=2 got=3 due=40 go=41 converted=50 encoded=60 sent=7"})
        EXPECT_FALSE(tcap::parse_frame_times(bad)) << bad;
}

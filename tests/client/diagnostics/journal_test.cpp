/*
 * Drives the diagnostics journal through its command queue and checks what ends up on disk and in
 * the state snapshot. The fixture gives each test a fresh temporary folder, and its run() posts
 * one command and waits until the journal thread has handled it, so files can be read right after.
 * Gauges and the thread guard are process-wide, which is why tests that change them put them back.
 * Further tests call the record writer and the event code check directly, without a thread.
 */
#include "diagnostics/diagnostics.h"
#include "testing/files.h"
#include "diagnostics/tester.h"
#include "testing/thread_wakes.h"
#include "util/thread_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_files::slurp;

// Parses one JSON object per line; a line that is not whole JSON throws and fails the test. The
// ordered type keeps the keys as written, which the key order checks below depend on.
std::vector<nlohmann::ordered_json> records(const fs::path& p) {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);) out.push_back(nlohmann::ordered_json::parse(l));
    return out;
}

std::vector<std::string> events(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& r : records(p)) out.push_back(r["event"]);
    return out;
}

class JournalTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the X's in place, so the template must be a writable array. The journal
    // folder itself is not created here, which lets tests check that nothing was written.
    void SetUp() override {
        char tmpl[] = "/tmp/tamvex-journal-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        folder_ = dir_ / "native-diagnostics";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the older form, where the key is a plain name. It must run before start() for the
    // journal to come up with this setting.
    void save_enabled(bool on) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "settings.json")
            << (on ? R"({"enabled":true,"key":"F9"})" : R"({"enabled":false,"key":"F9"})");
    }
    // The 60 s default keeps samples out of the exact event lists; a test that wants samples
    // passes a short period. Global hotkeys are off, so these tests do not depend on grabbing
    // keys.
    std::unique_ptr<DiagnosticsJournal> start(std::chrono::milliseconds period = 60s) {
        JournalOptions o;
        o.sample_period = period;
        o.poll = 5ms;
        o.global_hotkeys = false;
        return DiagnosticsJournal::start(dir_, o);
    }
    // Posts and waits until the thread has handled the command.
    static void run(DiagnosticsJournal& j, JournalCommand c) {
        // Taken before the post: read afterwards, it might already include this command, and the
        // wait for n + 1 would then run into its 5 s limit.
        auto n = j.handled();
        ASSERT_TRUE(j.post(std::move(c)));
        ASSERT_TRUE(j.wait_handled(n + 1, 5s));
    }
    fs::path current() const { return folder_ / "current.jsonl"; }

    fs::path dir_;
    fs::path folder_;
};

// Filled on the journal thread and read by the test, hence the mutex.
std::vector<std::string> g_guarded;
std::mutex g_guarded_mutex;

// Notes the name and then runs the body, without which the thread would do no work. The lock ends
// before body(), because the body lasts as long as the thread does.
void recording_guard(const char* name, const std::function<void()>& body) {
    {
        std::lock_guard lk(g_guarded_mutex);
        g_guarded.emplace_back(name);
    }
    body();
}

// The journal thread runs through the process's thread guard, which reports whatever escapes it.
TEST_F(JournalTest, ThreadRunsThroughTheGuard) {
    {
        std::lock_guard lk(g_guarded_mutex);
        g_guarded.clear();  // an earlier run of this test in the same program noted its own
    }
    // Must be installed before start() creates the thread, and is taken out only after stop(). The
    // exact one-element list checked below also shows that the guard was entered once.
    set_thread_guard(&recording_guard);
    auto j = start();
    j->stop();
    set_thread_guard(nullptr);
    std::lock_guard lk(g_guarded_mutex);
    EXPECT_EQ(g_guarded, std::vector<std::string>{"tester-diagnos"});
}

// Without a guard installed a failure of a body is still written out, and the thread goes on.
TEST(ThreadGuard, FailureWithoutAGuardIsReported) {
    ::testing::internal::CaptureStderr();
    // The call has to return normally here: an exception that got through would fail the test
    // before the captured text is read.
    run_guarded_thread_body("tamvex-test", [] { throw std::runtime_error("broken body"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("thread 'tamvex-test' panicked"), std::string::npos) << err;
    EXPECT_NE(err.find("broken body"), std::string::npos) << err;
}

// The first journal holds the folder's lock for as long as its session runs, so the second one
// reports an error and stays off until the first stops.
TEST_F(JournalTest, SecondClientOnTheSameFolderCannotRecord) {
    save_enabled(true);
    auto first = start();
    run(*first, JournalCommand::event("ws_closed"));  // the first one has its session running
    EXPECT_TRUE(first->state()->snapshot()->enabled);

    auto second = start();
    run(*second, JournalCommand::event("ws_closed"));
    auto snap = second->state()->snapshot();
    EXPECT_FALSE(snap->enabled);
    ASSERT_TRUE(snap->error_text);
    // rfind with position 0 matches only at the start, so this is a prefix test. The size check
    // after it demands that a cause follows the prefix.
    EXPECT_EQ(snap->error_text->rfind("Журнал занят или недоступен: ", 0), 0u) << *snap->error_text;
    EXPECT_GT(snap->error_text->size(), std::string("Журнал занят или недоступен: ").size());

    // Switching on by hand fails the same way and leaves the saved setting alone.
    run(*second, JournalCommand::set_enabled(false));
    // Overwrites the earlier error, so the prefix found below must come from the new attempt to
    // switch on.
    set_tester_error(*second->state(), "");
    run(*second, JournalCommand::set_enabled(true));
    EXPECT_EQ(second->state()->snapshot()->error_text->rfind("Журнал занят или недоступен: ", 0), 0u);
    EXPECT_TRUE(load_tester_config(folder_).enabled);

    first->stop();
    run(*second, JournalCommand::set_enabled(true));  // the lock is free again
    EXPECT_TRUE(second->state()->snapshot()->enabled);
    EXPECT_FALSE(second->state()->snapshot()->error_text);
}

TEST_F(JournalTest, SessionRecordsEventsAndStop) {
    auto j = start();
    // The event and the panic posted while off must leave no file. The list checked below
    // therefore starts with session_start, holds one such record despite two switch-ons, shows the
    // panic as "crash", and lacks the ws_closed posted after the stop.
    run(*j, JournalCommand::event("voice_join_timeout"));  // off: nothing written
    run(*j, JournalCommand::panic());
    EXPECT_FALSE(fs::exists(current()));

    run(*j, JournalCommand::set_enabled(true));
    run(*j, JournalCommand::set_enabled(true));  // twice: no second session
    run(*j, JournalCommand::event("voice_join_timeout"));
    run(*j, JournalCommand::panic());
    run(*j, JournalCommand::set_enabled(false));
    run(*j, JournalCommand::event("ws_closed"));
    EXPECT_EQ(events(current()),
              (std::vector<std::string>{"session_start", "voice_join_timeout", "crash", "session_stop"}));
    // Index 0 is session_start, so index 1 is the voice_join_timeout record. A plain event carries
    // just these three keys, in this order.
    auto r = records(current())[1];
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time_ms", "event", "version"}));
    EXPECT_EQ(r["version"], "0.2.44");
    EXPECT_FALSE(load_tester_config(folder_).enabled);

    run(*j, JournalCommand::set_enabled(true));
    // Stopping the journal writes session_stop but does not save "off": the setting stays enabled,
    // unlike after set_enabled(false) above.
    j->stop();  // program end closes the session
    EXPECT_EQ(events(current()).back(), "session_stop");
    EXPECT_TRUE(load_tester_config(folder_).enabled);
}

// A journal that is off has no key to look at and nothing to sample: its thread sleeps until a
// command comes, and still takes the command at once.
TEST_F(JournalTest, AJournalThatIsOffSleepsUntilACommand) {
    auto j = start();
    std::this_thread::sleep_for(50ms);
    // Counted after a 50 ms pause that lets start-up settle. A thread polling at the fixture's 5
    // ms would wake about 60 times in the next 300 ms, so a limit of 5 tells sleeping from
    // polling.
    const long long before = testing_threads::thread_wakes("tester-diagnos");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(testing_threads::thread_wakes("tester-diagnos") - before, 5) << "it woke with nothing to do";
    run(*j, JournalCommand::set_enabled(true));
    EXPECT_EQ(events(current()), std::vector<std::string>{"session_start"});
}

TEST_F(JournalTest, SamplesCarryEveryGaugeInOrder) {
    // These gauges are shared by the whole process, so the values set here are put back at the end
    // for later tests.
    auto& g = journal_gauges();
    g.ws_rtt_ms = 42;
    g.voice_connected = true;
    auto j = start(30ms);
    run(*j, JournalCommand::set_enabled(true));
    EXPECT_TRUE(g.journal_recording.load());
    // Added once recording has begun; the first sample is expected to report exactly these 7.
    g.watch_received += 7;
    // Three records are session_start and two samples; the wait gives up after 400 * 5 ms = 2 s.
    // Index 1 is then the first sample, which is why its CPU value is 0.
    for (int i = 0; i < 400 && records(current()).size() < 3; ++i) std::this_thread::sleep_for(5ms);
    j->stop();
    EXPECT_FALSE(g.journal_recording.load());

    auto recs = records(current());
    ASSERT_GE(recs.size(), 3u);
    const auto& s = recs[1];
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "time_ms", "event", "cpu_percent", "private_ws_mb", "available_ram_mb", "voice_connected",
                  "ws_rtt_ms", "watch_interval_ms", "watch_received", "watch_decoded", "watch_presented",
                  "watch_replaced", "watch_gaps", "watch_overflow"}));
    EXPECT_EQ(s["event"], "sample");
    EXPECT_EQ(s["cpu_percent"], 0.0) << "the first sample of a fresh sampler";
    EXPECT_GT(s["private_ws_mb"].get<double>(), 0.0);
    EXPECT_EQ(s["ws_rtt_ms"], 42);
    EXPECT_EQ(s["voice_connected"], true);
    // The period is 30 ms, so 25 leaves 5 ms of slack for timing.
    EXPECT_GE(s["watch_interval_ms"].get<int>(), 25);
    EXPECT_EQ(s["watch_received"], 7);
    g.ws_rtt_ms = JournalGauges::kNoRtt;
    g.voice_connected = false;
}

TEST_F(JournalTest, ClearDeletesBothFilesAlsoWhileOff) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "current.jsonl") << "{}\n";
    std::ofstream(folder_ / "previous.jsonl") << "{}\n";
    auto j = start();
    run(*j, JournalCommand::clear());
    EXPECT_FALSE(fs::exists(folder_ / "current.jsonl"));
    EXPECT_FALSE(fs::exists(folder_ / "previous.jsonl"));

    // Clearing during a session removes the old file and opens a new session, so one session_start
    // remains and the marker count is back at 0.
    run(*j, JournalCommand::set_enabled(true));
    run(*j, JournalCommand::clear());  // while on, a new session starts at once
    EXPECT_EQ(events(current()), (std::vector<std::string>{"session_start"}));
    EXPECT_EQ(j->state()->snapshot()->marker_count, 0u);
}

TEST_F(JournalTest, KeysMustDifferAndAreSavedInTheNewForm) {
    auto j = start();
    // 0x79 is 121, F10, the default stop key. The last argument picks the key to change: 0 the
    // marker, 1 the stop key. A refused change leaves both the state and the disk untouched.
    run(*j, JournalCommand::set_key(Hotkey{0x79, 0, "F10"}, 0));  // marker = stop key
    EXPECT_EQ(*j->state()->snapshot()->error_text,
              "Метка и аварийная остановка не могут использовать одну комбинацию");
    EXPECT_EQ(j->state()->snapshot()->key, default_marker_key());
    EXPECT_FALSE(fs::exists(folder_ / "settings.json"));

    run(*j, JournalCommand::set_key(Hotkey{0x78, 2, "F9"}, 1));  // Ctrl+F9 against F9 is fine
    auto snap = j->state()->snapshot();
    EXPECT_FALSE(snap->error_text);
    EXPECT_EQ(snap->stop_key, (Hotkey{0x78, 2, "F9"}));
    EXPECT_EQ(load_tester_config(folder_).stop_key, (Hotkey{0x78, 2, "F9"}));

    // While another client records here, settings cannot change.
    save_enabled(true);
    // j was never switched on and so holds no lock; the other journal starts enabled from the
    // saved file and takes it. The refused change must leave the marker key in j's state as it
    // was.
    auto other = start();
    run(*other, JournalCommand::event("ws_closed"));
    run(*j, JournalCommand::set_key(Hotkey{0x77, 0, "F8"}, 0));
    EXPECT_EQ(j->state()->snapshot()->error_text->rfind("Настройки недоступны: ", 0), 0u);
    EXPECT_EQ(j->state()->snapshot()->key, default_marker_key());
}

TEST_F(JournalTest, RecordsRotateAtTheCap) {
    JournalWriter w{folder_, kJournalFileCap};
    fs::create_directories(folder_);
    // 1048500 bytes plus a 100-byte record would pass the cap, so the full file replaces the
    // previous one and the record starts a new current file.
    std::ofstream(folder_ / "current.jsonl") << std::string(1048500 - 1, 'x') << '\n';
    std::ofstream(folder_ / "previous.jsonl") << "old\n";
    // The text around the padding takes 8 + 2 = 10 bytes, so 89 y's give 99, and the newline makes
    // 100.
    const std::string line = "{\"pad\":\"" + std::string(99 - 10, 'y') + "\"}";  // 99 bytes + "\n"
    ASSERT_EQ(line.size() + 1, 100u);
    ASSERT_TRUE(append_journal_record(w, line, false));
    EXPECT_EQ(fs::file_size(folder_ / "previous.jsonl"), 1048500u);
    EXPECT_EQ(slurp(current()), line + "\n");

    // A record larger than the cap would not fit even in an empty file, so it is refused with an
    // error instead of causing a rotation.
    EXPECT_EQ(append_journal_record(JournalWriter{folder_, 10}, line, true).error(), "record exceeds cap");
}

// Matching is exact: case and a trailing space matter. The names the journal writes itself,
// session_start and crash, are refused as event codes.
TEST(JournalEvents, OnlyTheFixedCodesCount) {
    for (const char* code :
         {"voice_join_timeout", "ws_tls_error", "screen_stop_other", "watch_decoder_ended"})
        EXPECT_TRUE(is_journal_event_code(code)) << code;
    for (const char* code : {"VOICE_JOIN_TIMEOUT", "voice_join_timeout ", "", "session_start", "crash"})
        EXPECT_FALSE(is_journal_event_code(code)) << code;
    journal_event("ws_closed");  // no journal started in this process: silently nothing
    EXPECT_FALSE(post_journal_command(JournalCommand::clear()));
    EXPECT_FALSE(hotkey_config_snapshot());
}

}  // namespace
}  // namespace tamvex

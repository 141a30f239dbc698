#include "crash/crash_hook.h"
#include "testing/files.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The fatal signals are what this program tests: the address checker must leave them to the hook,
// or its own report ends the child with status 1 instead of the signal.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
#endif

namespace tamvex {
namespace {

namespace fs = std::filesystem;

using testing_files::slurp;

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// Beside the test binary, so that the re-executed death-test child finds the same folder and
// concurrent runs from other build trees never share it.
fs::path fixed_dir(const std::string& name) {
    return fs::read_symlink("/proc/self/exe").parent_path() / ("crash-fixture-" + name);
}

// The crash hook and the incident log are set up once per process and keep their first folder, so
// the tests that run in this process (not in a death-test child) share one, emptied by each. The
// process id keeps it apart from the same tests running at once in other processes.
fs::path process_dir() {
    const fs::path dir = fixed_dir("process-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

// Everything a crash touches, set up the way the entry does it, with the journal recording.
void start_shell(const fs::path& dir) {
    fs::create_directories(dir / "native-diagnostics");
    std::ofstream(dir / "native-diagnostics" / "settings.json") << R"({"enabled":true,"key":"F9"})";
    install_crash_hook(dir);
    start_diagnostics_journal(dir);
    rotate_incident_log(dir);
    // The journal opens its session on its own thread; wait for it before crashing.
    for (int i = 0; i < 1000 && !journal_signal_target()->recording.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: keeps the compiler from calling the recursion endless
    return overflow_stack(depth + 1) + pad[0];
}

// The store is the fault under test, so the undefined-behaviour checker must not stop it first.
[[gnu::noinline, gnu::no_sanitize_undefined, gnu::no_sanitize_address]] void store_to_null() {
    volatile int* p = nullptr;
    *p = 1;
}

[[gnu::noinline]] void throw_now() {
    throw std::runtime_error("сломалось");
}
void throw_through_noexcept() noexcept {
    throw_now();
}

struct CrashCase {
    const char* name;
    int signal;
    void (*crash)();
    const char* panic_line;  // the panic text after "thread 'main' panicked:\n"
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashDeathTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashDeathTest, LeavesOneFramedEntryOneIncidentLineAndOneJournalRecord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CrashCase& c = GetParam();
    const fs::path dir = fixed_dir(c.name);
    fs::remove_all(dir);

    EXPECT_EXIT(
        {
            start_shell(dir);
            c.crash();
        },
        ::testing::KilledBySignal(c.signal), "panicked");

    const std::string log = slurp(dir / "native-crash.log");
    EXPECT_EQ(count_of(log, "] v0.2.44 panic: "), 1u) << log;
    const std::regex head(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] v0\.2\.44 panic: thread 'main' panicked:\n)");
    EXPECT_TRUE(std::regex_search(log, head)) << log;
    EXPECT_NE(log.find(std::string(":\n") + c.panic_line + "\n"), std::string::npos) << log;
    EXPECT_GT(count_of(log, "\n"), 4u) << "a backtrace follows the panic text";
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");

    std::istringstream incidents(slurp(dir / "native-incidents" / "current.jsonl"));
    std::vector<nlohmann::json> lines;
    for (std::string l; std::getline(incidents, l);) lines.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "crash");
    EXPECT_EQ(lines[0]["version"], "0.2.44");
    EXPECT_EQ(lines[0]["info"].get<std::string>().rfind("thread 'main' panicked:\n", 0), 0u);

    const std::string journal = slurp(dir / "native-diagnostics" / "current.jsonl");
    EXPECT_EQ(count_of(journal, "\"event\":\"crash\""), 1u) << journal;
    EXPECT_EQ(count_of(journal, "\"event\":\"session_start\""), 1u) << journal;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashDeathTest,
    ::testing::Values(CrashCase{"segv", SIGSEGV, [] { ::raise(SIGSEGV); }, "fatal signal SIGSEGV (11)"},
                      CrashCase{"null", SIGSEGV, store_to_null, "fatal signal SIGSEGV (11)"},
                      // Only an alternate stack lets the handler run at all here.
                      CrashCase{"overflow", SIGSEGV, [] { overflow_stack(0); }, "fatal signal SIGSEGV (11)"},
                      CrashCase{"abort", SIGABRT, [] { std::abort(); }, "fatal signal SIGABRT (6)"},
                      // The terminate handler writes the entry; the abort that follows must not add one.
                      CrashCase{"terminate", SIGABRT, [] { throw_through_noexcept(); },
                                "uncaught exception: сломалось"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunThreadGuarded, AnExceptionEndsOnlyThatThreadAndIsRecorded) {
    const fs::path dir = process_dir();
    start_shell(dir);

    std::thread t([] { run_thread_guarded("tamvex-io", [] { throw std::runtime_error("boom"); }); });
    t.join();
    bool after = false;
    std::thread ok([&] { run_thread_guarded("tamvex-io", [&] { after = true; }); });
    ok.join();
    EXPECT_TRUE(after) << "the process goes on";

    const std::string log = slurp(dir / "native-crash.log");
    EXPECT_EQ(count_of(log, "] v0.2.44 panic: thread 'tamvex-io' panicked:\nuncaught exception: boom\n"), 1u)
        << log;
    const std::string incidents = slurp(dir / "native-incidents" / "current.jsonl");
    EXPECT_NE(incidents.find("\"info\":\"thread 'tamvex-io' panicked:\\nuncaught exception: boom\""),
              std::string::npos)
        << incidents;
    // The journal writes its record on its own thread; stopping it drains the channel first.
    stop_diagnostics_journal();
    EXPECT_EQ(count_of(slurp(dir / "native-diagnostics" / "current.jsonl"), "\"event\":\"crash\""), 1u);
    fs::remove_all(dir);
}

TEST(WriteCrashLog, EntryFramesTheWholeTextAndTheIncidentKeepsTwoHundredCharacters) {
    const fs::path dir = process_dir();  // missing until the first entry
    install_crash_hook(dir);
    rotate_incident_log(dir);

    std::string text;
    for (int i = 0; i < 250; ++i) text += "ж";
    write_crash_log(text);
    write_crash_log("second");

    const std::string log = slurp(dir / "native-crash.log");  // the missing folder was created
    EXPECT_EQ(count_of(log, "] v0.2.44 panic: "), 2u);
    EXPECT_NE(log.find(" panic: " + text + "\n"), std::string::npos);
    EXPECT_EQ(count_of(log, "\n\n["), 1u) << "entries are separated by an empty line";

    std::istringstream incidents(slurp(dir / "native-incidents" / "current.jsonl"));
    std::string first;
    std::getline(incidents, first);
    std::string info = nlohmann::json::parse(first)["info"];
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "ж";
    EXPECT_EQ(info, expected);

    // A read-only log takes no entry and the call still returns.
    {
        testing_files::ReadOnly locked(dir / "native-crash.log");
        if (locked.held()) {
            write_crash_log("third");
            EXPECT_EQ(count_of(slurp(dir / "native-crash.log"), "] v0.2.44 panic: "), 2u);
        } else {
            std::printf("skipped: the crash log could not be made read-only here\n");
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tamvex

#pragma once

#include "platform/global_hotkeys/hotkey.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

class TesterState;
struct TesterSnapshot;
struct Config;

inline constexpr std::uint64_t kJournalFileCap = 1048576;

// The one word shared by the incident log and the journal for a crash.
inline constexpr const char* kCrashEventName = "crash";

// Posts a fixed event code to the diagnostics journal thread; unknown codes and a journal that is
// not running are ignored. Never blocks.
void journal_event(std::string_view code);

// True for the 28 codes the journal records (exact, case-sensitive).
bool is_journal_event_code(std::string_view code);

struct JournalCommand {
    enum class Kind { SetEnabled, SetKey, Capture, Clear, Panic, Event, VoiceKeys, Stop };
    Kind kind = Kind::Stop;
    bool on = false;           // SetEnabled, Capture
    Hotkey key;                // SetKey
    int which = 0;             // SetKey: 0 marker key, 1 emergency-stop key
    std::string_view code;     // Event: one of the static codes
    std::vector<Hotkey> keys;  // VoiceKeys: the keys the voice hotkeys hold

    static JournalCommand set_enabled(bool on) { return {Kind::SetEnabled, on}; }
    static JournalCommand set_key(Hotkey key, int which) {
        return {Kind::SetKey, false, std::move(key), which};
    }
    static JournalCommand capture(bool on) { return {Kind::Capture, on}; }
    static JournalCommand clear() { return {Kind::Clear}; }
    static JournalCommand panic() { return {Kind::Panic}; }
    static JournalCommand event(std::string_view code) { return {Kind::Event, false, {}, 0, code}; }
    static JournalCommand voice_keys(std::vector<Hotkey> keys) {
        return {Kind::VoiceKeys, false, {}, 0, {}, std::move(keys)};
    }
    static JournalCommand stop() { return {Kind::Stop}; }
};

// Process-wide gauges the sample records read; written lock-free by other threads.
struct JournalGauges {
    static constexpr std::uint64_t kNoRtt = ~0ull;
    std::atomic<bool> journal_recording{false};
    std::atomic<bool> voice_connected{false};
    std::atomic<std::uint64_t> ws_rtt_ms{kNoRtt};
    std::atomic<std::uint64_t> watch_received{0}, watch_decoded{0}, watch_presented{0}, watch_replaced{0},
        watch_gaps{0}, watch_overflow{0};
};
JournalGauges& journal_gauges();

struct JournalOptions {
    std::chrono::milliseconds sample_period{5000};
    std::chrono::milliseconds poll{100};
    bool global_hotkeys = true;         // the lag-marker key over X11
    bool publish_crash_target = false;  // the process's journal: lets the crash handler add its record
};

// One journal thread with its channel and tester state. The process has one (start_diagnostics_journal);
// tests may run more on their own folders.
class DiagnosticsJournal {
  public:
    static std::unique_ptr<DiagnosticsJournal> start(const std::filesystem::path& data_dir,
                                                     const JournalOptions& options = {});
    ~DiagnosticsJournal();

    // Never blocks; false once the thread is gone.
    bool post(JournalCommand command);
    // Posts Stop and joins the thread; later calls return at once.
    void stop();
    std::shared_ptr<TesterState> state() const;
    // Commands handled so far (tests wait on it instead of sleeping).
    std::uint64_t handled() const;
    bool wait_handled(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // The voice hotkeys come before the lag marker, which the user chose for this device only: the
    // marker lets go of a combination one of `keys` uses (and says so) and takes it again once none
    // does. Returns once the thread has done so, or after `wait`; false when it did not.
    bool yield_to_voice_hotkeys(std::vector<Hotkey> keys, std::chrono::milliseconds wait);

    struct Impl;

  private:
    explicit DiagnosticsJournal(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// The process's journal: started once before the UI, stopped after its run loop returns.
void start_diagnostics_journal(const std::filesystem::path& data_dir);
void stop_diagnostics_journal();
// Posts to the process's journal; false (and nothing happens) before it was started.
bool post_journal_command(JournalCommand command);
void post_journal_panic();
std::shared_ptr<TesterState> process_tester_state();
// A copy of the process-wide tester state; none before the journal start or when it is broken.
std::optional<TesterSnapshot> hotkey_config_snapshot();
// yield_to_voice_hotkeys of the process's journal; true at once when it was not started.
bool yield_marker_to_voice_hotkeys(std::vector<Hotkey> keys, std::chrono::milliseconds wait);

// Appending journal lines (used by the thread; exposed for tests).
struct JournalWriter {
    std::filesystem::path folder;
    std::uint64_t cap = kJournalFileCap;
};
std::expected<void, std::string> append_journal_record(const JournalWriter& writer,
                                                       const std::string& line_json, bool flush);
std::expected<void, std::string> append_journal_event(const JournalWriter& writer, std::string_view event);

// What a fatal-signal handler needs to add the crash record without allocating.
struct JournalSignalTarget {
    std::atomic<bool> recording{false};
    char current_path[4096] = {0};
    char previous_path[4096] = {0};
};
const JournalSignalTarget* journal_signal_target();

}  // namespace tamvex

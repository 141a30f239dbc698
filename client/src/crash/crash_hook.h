#pragma once

#include "diagnostics/diagnostics.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamvex {

// Installs the terminate handler and the fatal-signal handlers (on an alternate stack) that record a
// crash in the journal, the incident log and "native-crash.log" in data_dir, then hand the failure to
// the handler that was there before. Call once, first thing in main; later calls only update nothing.
void install_crash_hook(const std::filesystem::path& data_dir);

// Records one panic (journal, incident line, crash log entry with a backtrace of the calling thread)
// and reports it on standard error. Never fails.
void write_crash_log(std::string_view panic_text);

// Every thread entry runs its body through this: names the thread, gives it an alternate signal stack,
// and turns an escaping exception into a panic of that thread. The thread then ends; the process goes on.
void run_thread_guarded(const char* name, const std::function<void()>& body);

// The name the crash records use for the calling thread ("main" for the first one).
const char* current_thread_label();

// "thread '<name>' panicked at <where>:\n<message>" (without " at" when where is empty).
std::string format_panic_text(std::string_view thread, std::string_view where, std::string_view message);

}  // namespace tamvex

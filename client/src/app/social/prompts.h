#pragma once

// The prompt dialog ("pr"): the own custom status, a friend's name and the bug report. One is open
// at a time; the status and the report stay open while their request runs and close on success.

#include "app/view_types.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;
struct Prompt;

inline constexpr std::size_t kStatusMaxChars = 64;
inline constexpr std::size_t kBugReportMinChars = 5;

// The one-line input of the status and friend-name prompts (made on first use); Enter submits. An
// edit past the open prompt's length is refused.
tfw::TextInput& prompt_input(AppView& view);
// The bug report's text (made on first use); Enter starts a new line.
tfw::TextInput& bug_report_input(AppView& view);

// Replaces any open prompt; the input takes the text, all of it selected, and the focus.
void open_prompt(AppView& view, Prompt prompt, std::string_view hint, std::string_view initial,
                 std::size_t max_chars);
void open_status_prompt(AppView& view);
void open_bug_report_prompt(AppView& view);
// Nothing while the prompt's request runs.
void close_prompt(AppView& view);
// `clear`: the status or friend name is removed instead of set from the input.
void submit_prompt(AppView& view, bool clear);

// The report as the server takes it, for the text and the moment given.
Json bug_report_object(const AppView& view, std::string text, std::chrono::system_clock::time_point at);
// The running system and processor, as "linux x86_64".
std::string system_name();
// UTC as RFC 3339 with "+00:00"; the fraction only when the second is not whole, in 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace tamvex

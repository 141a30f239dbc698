#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex {

using IncidentFields = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

inline constexpr const char* kClientVersion = "0.2.44";
inline constexpr std::uintmax_t kIncidentFileCap = 262144;

// Sets the incident folder (data folder + "native-incidents"), the start instant and the session id.
// Only the first call has an effect; creates no file.
void rotate_incident_log(const std::filesystem::path& data_dir);

// Appends one line to the incident log. Callable from any thread; never fails visibly.
// String values pass through redact_secrets: addresses carry the access token.
void append_incident(std::string_view event, const IncidentFields& fields = {});

// The tester's plain-text report: a header, the optional connection line and the newest lines.
std::string build_incident_report(std::string_view connection_text);

// "?" until the log is set up.
std::string incident_session_id();

// pid * 0x9E3779B97F4A7C15 (wrapping) XOR unix_ms, as 16 lower-case hex digits.
std::string make_incident_session_id(std::uint32_t pid, std::uint64_t unix_ms);

// What the fatal-signal handler needs to write a line without allocating; null until set up.
struct IncidentSignalInfo {
    char current_path[4096];
    char previous_path[4096];
    char folder[4096];
    char session[17];
    long long start_mono_ms;
};
const IncidentSignalInfo* incident_signal_info();

}  // namespace tamvex

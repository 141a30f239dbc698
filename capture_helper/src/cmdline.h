#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tcap {

constexpr int kExitNormal = 0;
constexpr int kExitWatchError = 1;
constexpr int kExitEncoderFailed = 2;
constexpr int kExitSourceFailed = 3;
constexpr int kExitBadCommandLine = 64;
// Failures the client must tell apart from a normal end (grab, encoder loss, setup).
constexpr int kExitSessionFailed = 4;
// Watch mode: the stream has a size or format this decoder does not show.
constexpr int kExitWatchUnsupported = 5;

// "+"? digits, fits 32 bits.
std::optional<uint32_t> parse_unsigned(std::string_view text);
// "+"/"-"? digits, fits signed 64 bits.
std::optional<int64_t> parse_signed64(std::string_view text);

struct CaptureSourceSpec {
    bool screen = true;
    int64_t window = 0;
};
std::optional<CaptureSourceSpec> parse_source(std::string_view text);

struct WatchArgs {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::pair<uint32_t, uint32_t>> second;
};

struct CaptureOptions {
    CaptureSourceSpec source;
    uint32_t parent = 0;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t fps = 30;
    uint32_t bitrate = 2500000;
    std::optional<std::pair<uint32_t, uint32_t>> low;
    uint32_t low_fps = 30;
    uint32_t low_bitrate = 1000000;
    bool audio = false;
};

struct Refused {};
using CommandLine = std::variant<Refused, WatchArgs, CaptureOptions>;

// Checks the arguments after the program name; the last occurrence of an option wins.
CommandLine check_command_line(std::span<const std::string> args);

struct LowEffective {
    uint32_t width, height, fps, bitrate;
};

struct EffectiveSettings {
    uint32_t width, height, fps, bitrate;
    std::optional<LowEffective> low;
    int64_t interval_ns;
    uint32_t grab_timeout_ms;
};
EffectiveSettings effective_settings(const CaptureOptions& o);

}  // namespace tcap

/*
 * Turns the argument list into a refusal, watch sizes or capture options, and then capture options
 * into the settings a session runs with. The two stages treat bad values differently: parsing
 * refuses the whole command line at the first one, while effective_settings() quietly clamps,
 * rounds or drops. Nothing here prints or exits; the caller acts on the result.
 */
#include "cmdline.h"

#include <algorithm>

namespace tcap {

// The limit is tested after each digit, so `v` cannot grow far enough to overflow its 64 bits
// however long the text. "+7" gives 7 and 4294967295 passes; 4294967296, "+" and empty text are
// refused.
std::optional<uint32_t> parse_unsigned(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return uint32_t(v);
}

std::optional<int64_t> parse_signed64(std::string_view t) {
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    // The negative side reaches one further, to 2^63.
    const uint64_t limit = neg ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        // Tested before multiplying, as the product itself could overflow. For a positive number
        // with `v` at 922337203685477580, a next digit of 7 just fits and 8 is refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // 2^63 has no positive signed counterpart to negate, so the lowest value is returned directly.
    if (neg) return v == (uint64_t(1) << 63) ? INT64_MIN : -int64_t(v);
    return int64_t(v);
}

std::optional<CaptureSourceSpec> parse_source(std::string_view t) {
    if (t == "s:0") return CaptureSourceSpec{true, 0};
    if (t.starts_with("w:")) {
        auto h = parse_signed64(t.substr(2));
        // Zero is refused as a window, while negative numbers pass.
        if (h && *h != 0) return CaptureSourceSpec{false, *h};
    }
    return std::nullopt;
}

namespace {

std::optional<uint32_t> in_range(std::string_view t, uint32_t lo, uint32_t hi, bool even) {
    auto v = parse_unsigned(t);
    if (!v || *v < lo || *v > hi || (even && (*v % 2) != 0)) return std::nullopt;
    return v;
}

// Takes one size or two. The first only has to parse; the second must be even and within
// 1920x1080.
CommandLine check_watch(std::span<const std::string> a) {
    if (a.size() != 3 && a.size() != 5) return Refused{};
    auto w = parse_unsigned(a[1]);
    auto h = parse_unsigned(a[2]);
    if (!w || !h) return Refused{};
    WatchArgs out{*w, *h, std::nullopt};
    if (a.size() == 5) {
        auto w2 = in_range(a[3], 2, 1920, true);
        auto h2 = in_range(a[4], 2, 1080, true);
        if (!w2 || !h2) return Refused{};
        out.second = std::pair{*w2, *h2};
    }
    return out;
}

}  // namespace

CommandLine check_command_line(std::span<const std::string> a) {
    if (a.empty()) return Refused{};
    if (a[0] == "--watch") return check_watch(a);

    CaptureOptions o;
    bool have_source = false, have_parent = false;
    // Options come strictly in name and value pairs, so a name left without its value refuses
    // everything.
    for (size_t i = 0; i < a.size(); i += 2) {
        const std::string& name = a[i];
        if (i + 1 >= a.size()) return Refused{};
        const std::string& val = a[i + 1];
        std::optional<uint32_t> n;
        if (name == "--source") {
            auto s = parse_source(val);
            if (!s) return Refused{};
            o.source = *s;
            have_source = true;
        } else if (name == "--parent") {
            if (!(n = parse_unsigned(val)) || *n == 0) return Refused{};
            o.parent = *n;
            have_parent = true;
        } else if (name == "--width") {
            if (!(n = in_range(val, 160, 1920, true))) return Refused{};
            o.width = *n;
        } else if (name == "--height") {
            if (!(n = in_range(val, 90, 1080, true))) return Refused{};
            o.height = *n;
        } else if (name == "--fps") {
            if (!(n = in_range(val, 1, 60, false))) return Refused{};
            o.fps = *n;
        } else if (name == "--bitrate") {
            if (!(n = in_range(val, 200000, 8000000, false))) return Refused{};
            o.bitrate = *n;
        } else if (name == "--low") {
            // Splits at the first 'x': "640x360" gives 640 and 360, while in "640x360x2" the
            // second part fails as a number.
            auto x = val.find('x');
            if (x == std::string::npos) return Refused{};
            std::string_view v(val);
            auto lw = in_range(v.substr(0, x), 160, 3840, true);
            auto lh = in_range(v.substr(x + 1), 90, 2160, true);
            if (!lw || !lh) return Refused{};
            o.low = std::pair{*lw, *lh};
        } else if (name == "--low-fps") {
            if (!(n = in_range(val, 1, 60, false))) return Refused{};
            o.low_fps = *n;
        } else if (name == "--low-bitrate") {
            if (!(n = in_range(val, 200000, 8000000, false))) return Refused{};
            o.low_bitrate = *n;
        } else if (name == "--audio") {
            if (val != "1") return Refused{};
            o.audio = true;
        } else {
            return Refused{};
        }
    }
    if (!have_source || !have_parent) return Refused{};
    return o;
}

EffectiveSettings effective_settings(const CaptureOptions& o) {
    EffectiveSettings e{};
    e.fps = o.fps == 0 ? 1 : std::min(o.fps, 60u);
    // Clearing the lowest bit rounds down to even, 1281 to 1280, as NV12 keeps one colour sample
    // for each 2x2 block.
    e.width = std::min(o.width, 3840u) & ~1u;
    e.height = std::min(o.height, 2160u) & ~1u;
    e.bitrate = o.bitrate;
    if (o.low) {
        uint32_t lw = std::clamp(o.low->first, 160u, 3840u) & ~1u;
        uint32_t lh = std::clamp(o.low->second, 90u, 2160u) & ~1u;
        // The low stream must be smaller in both directions, else it is dropped without an error:
        // 640x720 beside 1280x720 gives none.
        if (lw < e.width && lh < e.height) {
            uint32_t lf = o.low_fps == 0 ? 1 : std::min(o.low_fps, e.fps);
            e.low = LowEffective{lw, lh, lf, std::clamp(o.low_bitrate, 200000u, 8000000u)};
        }
    }
    // The rate is at least 1 by now, so the division holds. Both results round down: 60 fps gives
    // 16,666,666 ns and a 16 ms timeout, never longer than the interval.
    e.interval_ns = 1000000000LL / e.fps;
    e.grab_timeout_ms = uint32_t(e.interval_ns / 1000000);
    return e;
}

}  // namespace tcap

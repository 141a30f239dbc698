#pragma once

#include "net/api_client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

inline constexpr std::string_view CURRENT_VERSION = "0.2.44-alpha";

struct ReleaseVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint8_t channel = 1;  // 9 release, 3 rc, 2 beta, 1 anything else
    bool operator==(const ReleaseVersion&) const = default;
};

ReleaseVersion parse_version(std::string_view text);
// Numbers first; with equal numbers only a strictly higher channel is newer.
bool is_newer(const ReleaseVersion& offered, const ReleaseVersion& current);

struct UpdateManifest {
    std::string version;
    std::string url;
    std::string sha256;
};
// Each member only when it is a JSON string; anything else reads as empty.
UpdateManifest read_update_manifest(const nlohmann::ordered_json& value);
// A version and an "https://" address.
bool manifest_is_usable(const UpdateManifest& m);

struct UpdateState {
    enum class Kind : std::uint8_t { Idle, Checking, UpToDate, Available, Installing };
    Kind kind = Kind::Idle;
    UpdateManifest offer;  // Available (and kept while Installing)
    bool operator==(const UpdateState& o) const {
        return kind == o.kind && offer.version == o.offer.version && offer.url == o.offer.url &&
               offer.sha256 == o.offer.sha256;
    }
};

// The label of the settings frame's update button.
std::string update_button_label(const UpdateState& state);

// Whether check_updates may start: never while Checking or Installing; an automatic one not while an
// offer is Available.
bool may_start_update_check(const UpdateState& state, bool manual);

// The blocking request body (run it on an I/O thread).
ApiResult fetch_update_manifest(const ApiClient& client);

struct UpdateCheckOutcome {
    UpdateState state;
    std::optional<std::string> status_text;
};
// result: none when the I/O thread delivered nothing.
UpdateCheckOutcome apply_update_check_result(const std::optional<ApiResult>& result, bool manual);

}  // namespace tamvex

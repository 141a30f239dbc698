#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tamvex {

struct AutostartState {
    bool enabled = false;    // the entry exists and the desktop has not turned it off
    bool minimized = false;  // start in the notification area
    bool blocked = false;    // the user turned the entry off in the desktop's own start-up list
    bool operator==(const AutostartState&) const = default;
};

// The running program, for the installed-copy check; tests pass their own.
struct AutostartContext {
    std::optional<std::filesystem::path> running_program;  // none: /proc/self/exe
};

// The installed copy: $XDG_DATA_HOME (else ~/.local/share) + "Programs/Tamvex Vendrimoor Native/
// tamvex-vendrimoor-native". Only it may register itself.
std::expected<std::filesystem::path, std::string> installed_program_path();

std::expected<AutostartState, std::string> read_autostart_state();
std::expected<AutostartState, std::string> set_autostart(bool enabled, bool minimized,
                                                         const AutostartContext& context = {});

}  // namespace tamvex

#pragma once

#include "net/api_client.h"
#include "update/update_check.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The main program inside an update archive and in the program folder.
inline constexpr std::string_view kMainProgramName = "tamvex-vendrimoor-native";

// Where and how an installation runs; tests point it at temporary folders.
struct InstallContext {
    std::optional<std::filesystem::path> program_file;  // none: the running executable
    std::optional<std::filesystem::path> temp_root;     // none: $TMPDIR, else /tmp
    int pid = 0;                                        // whose end the script waits for; 0: this process
    int wait_seconds = 40;
};

struct UpdatePaths {
    std::filesystem::path folder;  // private (0700), made by mkdtemp
    std::filesystem::path archive, extract, source, log, script, backup;
};

struct InstallPlan {
    UpdatePaths paths;
    std::filesystem::path program_file;
    std::filesystem::path program_folder;
    std::vector<std::string> files;  // names in the source folder, the main program among them
    std::string program_sha256;      // of the new main program, checked again after the copy
};

// "'" + text with every "'" closed, escaped and reopened + "'": one word for sh whatever it holds.
std::string shell_quote(std::string_view text);
std::string sha256_hex(std::string_view bytes);
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file);

// Unpacks a zip into dest (which must exist and be empty). Refuses absolute names, "..", back
// slashes, control characters, and links that are absolute or climb; nothing is written outside dest.
std::expected<void, std::string> unpack_update_archive(const std::filesystem::path& zip,
                                                       const std::filesystem::path& dest);

// Everything between the download and the start of the script: size and "PK" check, digest, private
// folder, archive written and unpacked, structure, program folder write test, script written.
std::expected<InstallPlan, std::string> prepare_update(std::string_view archive, std::string_view sha256,
                                                       const InstallContext& context = {});
// The installer script for a plan.
std::string build_update_script(const InstallPlan& plan, int pid, int wait_seconds);
// Starts "sh script" in its own session, detached, without waiting.
std::expected<int, std::string> launch_update_script(const InstallPlan& plan);

// Download (https only), prepare and start the script. Blocking: run on an I/O thread.
std::expected<void, std::string> install_update(const ApiClient& client, std::string_view url,
                                                std::string_view sha256, const InstallContext& context = {});

// What the update button does with the current state.
struct UpdateButtonAction {
    enum class Kind { Nothing, Check, Install } kind = Kind::Nothing;
    UpdateState next;                        // Install: Installing with the offer
    std::optional<std::string> status_text;  // Install: "Скачиваю …"
};
UpdateButtonAction press_update_button(const UpdateState& state);

struct InstallOutcome {
    bool quit = false;  // success: the client ends so the script finds it gone
    UpdateState state;  // otherwise back to the same offer
    std::optional<std::string> status_text;
};
// result: none when the I/O thread delivered nothing.
InstallOutcome apply_install_result(const std::optional<std::expected<void, std::string>>& result,
                                    const UpdateManifest& offer);

}  // namespace tamvex

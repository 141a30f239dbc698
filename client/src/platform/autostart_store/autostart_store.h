#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

// Where start-with-session lives on a Linux desktop: an XDG autostart entry (the command line, and the
// desktop's own "turned off" marks) and a small settings file that keeps "AutostartMinimized" while the
// entry is absent. Both under $XDG_CONFIG_HOME (else ~/.config).
struct AutostartStorePaths {
    std::filesystem::path desktop_file;   // .../autostart/tamvex-vendrimoor-native.desktop
    std::filesystem::path settings_file;  // .../TamvexVendrimoor/autostart.conf
};

std::expected<AutostartStorePaths, std::string> default_autostart_paths();

struct AutostartEntry {
    std::string exec;  // the Exec line as the command words would be written, unescaped
    std::vector<std::string> words;
    bool turned_off = false;  // Hidden=true or X-GNOME-Autostart-enabled=false, set by the desktop
};

class AutostartStore {
  public:
    explicit AutostartStore(AutostartStorePaths paths) : paths_(std::move(paths)) {}

    // Absent when there is no entry.
    std::expected<std::optional<AutostartEntry>, std::string> read_entry() const;
    // Writes a fresh entry (dropping any "turned off" mark) that runs program with the arguments.
    std::expected<void, std::string> write_entry(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) const;
    // Deleting a missing entry counts as done.
    std::expected<void, std::string> delete_entry() const;

    // "AutostartMinimized": absent, or the number stored.
    std::expected<std::optional<std::uint32_t>, std::string> read_minimized() const;
    std::expected<void, std::string> write_minimized(bool minimized) const;

    const AutostartStorePaths& paths() const { return paths_; }

  private:
    AutostartStorePaths paths_;
};

// Desktop-entry quoting of one Exec argument, and the reverse split of an Exec value.
std::string quote_exec_argument(const std::string& arg);
std::optional<std::vector<std::string>> split_exec_line(const std::string& exec);

}  // namespace tamvex

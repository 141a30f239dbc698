/*
 * Reads and changes whether the program starts with the desktop session. Both public calls open
 * the store first, and a failure at any step returns its text at once. Turning autostart on first
 * proves that the running program is the installed copy, then writes the minimized setting and the
 * entry; turning it off skips that proof and deletes the entry. The result is read back from the
 * store, not assembled from the arguments.
 */
#include "autostart/autostart.h"

#include "platform/autostart_store/autostart_store.h"

#include <cstdlib>
#include <string_view>

namespace tamvex {

namespace fs = std::filesystem;

namespace {

std::expected<AutostartStore, std::string> store() {
    auto paths = default_autostart_paths();
    if (!paths) return std::unexpected(paths.error());
    return AutostartStore(*paths);
}

}  // namespace

// XDG_DATA_HOME counts only as an absolute path: "/data" gives "/data/Programs/…", while "data"
// falls through to HOME. Only the path is built here; whether the file exists shows in
// set_autostart.
std::expected<fs::path, std::string> installed_program_path() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        return std::unexpected("Не найдена папка приложения");
    }
    return base / "Programs" / "Tamvex Vendrimoor Native" / "tamvex-vendrimoor-native";
}

std::expected<AutostartState, std::string> read_autostart_state() {
    auto s = store();
    if (!s) return std::unexpected(s.error());
    auto entry = s->read_entry();
    if (!entry) return std::unexpected(entry.error());
    // Without an entry there are no arguments to read, so the separately stored setting supplies
    // the minimized choice, and no value means false.
    if (!*entry) {
        auto m = s->read_minimized();
        if (!m) return std::unexpected(m.error());
        return AutostartState{false, m->value_or(0) != 0, false};
    }
    const AutostartEntry& e = **entry;
    bool minimized = false;
    // With an entry, its own arguments decide, and the stored setting isn't consulted.
    for (const auto& w : e.words) minimized = minimized || w == "--minimized";
    return AutostartState{!e.turned_off, minimized, e.turned_off};
}

std::expected<AutostartState, std::string> set_autostart(bool enabled, bool minimized,
                                                         const AutostartContext& context) {
    auto s = store();
    if (!s) return std::unexpected(s.error());
    fs::path program;
    if (enabled) {
        std::error_code ec;
        program = context.running_program ? *context.running_program : fs::read_symlink("/proc/self/exe", ec);
        if (ec || program.empty()) return std::unexpected("Не найден путь к приложению");
        auto installed = installed_program_path();
        if (!installed) return std::unexpected(installed.error());
        // canonical resolves symlinks and fails for a missing file, so the second call also
        // detects that no copy is installed.
        fs::path running_canon = fs::canonical(program, ec);
        if (ec) return std::unexpected("Не найден путь к приложению");
        fs::path installed_canon = fs::canonical(*installed, ec);
        if (ec) return std::unexpected("Сначала установи Native-клиент");
        // Paths are case-sensitive here: the same file is the same inode, not the same letters.
        if (!fs::equivalent(running_canon, installed_canon, ec) || ec)
            return std::unexpected(
                "Автозапуск настраивается только из установленного Native-клиента, не из тестовой сборки");
    }
    // Written when turning off too, so the choice outlives the entry. If it fails, the entry is
    // still untouched.
    if (auto r = s->write_minimized(minimized); !r) return std::unexpected(r.error());
    if (enabled) {
        std::vector<std::string> args{"--autostart"};
        if (minimized) args.push_back("--minimized");
        // A fresh entry also drops the desktop's "turned off" mark.
        if (auto r = s->write_entry(program, args); !r) return std::unexpected(r.error());
    } else {
        if (auto r = s->delete_entry(); !r) return std::unexpected(r.error());
    }
    return read_autostart_state();
}

}  // namespace tamvex

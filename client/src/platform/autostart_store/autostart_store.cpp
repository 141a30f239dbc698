/*
 * Reads and writes a desktop autostart entry and a small settings file, going to disk on each call
 * and caching nothing. Reads pass through one size-limited reader, and writes through a temporary
 * file that is renamed into place. A command line is protected twice, first by quoting for the
 * Exec syntax and then by escaping for the file's values; reading undoes the two in reverse order.
 * Failures come back as Russian message text, often with the system's error code.
 */
#include "platform/autostart_store/autostart_store.h"
#include "util/fd_io.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tamvex {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFile = 65536;
constexpr const char* kEntryName = "Tamvex Vendrimoor Native";

std::string code_error(int code) {
    return "Ошибка файла автозапуска: код " + std::to_string(code);
}

std::string code_error(const std::error_code& ec) {
    return code_error(ec.value());
}

// Absent for a missing file; an error for anything else that goes wrong or a file over the limit.
std::expected<std::optional<std::string>, std::string> read_small(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
        return std::unexpected(code_error(ec));
    }
    if (size > kMaxFile) return std::unexpected("Слишком большой файл автозапуска");
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected(code_error(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::optional<std::string>(ss.str());
}

// Written beside and renamed over: the desktop never sees half an entry.
std::expected<void, std::string> write_atomic(const fs::path& p, const std::string& text) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return std::unexpected(code_error(ec));
    // The temporary file sits in the target's directory because rename cannot cross file systems;
    // the process id keeps two running programs from writing the same one.
    fs::path tmp = p;
    tmp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(code_error(errno));
    if (int err = write_all(fd, text); err != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(code_error(err));
    }
    // close can report a write error that came late; unchecked, a damaged file would replace the
    // good one.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(code_error(err));
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        return std::unexpected(code_error(ec));
    }
    return {};
}

// The string-level escapes of a desktop file value (\s \n \t \r \\).
std::string unescape_value(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // An unknown escape gives its second character, and a lone backslash at the end is kept as
        // it is.
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[++i];
            out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

// Does not write \s for spaces. read_entry trims leading ones, but the value passed here opens
// with a quote.
std::string escape_value(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Quotes are added even where not needed, so spaces and an empty argument survive the split. For
// a$b% the result is "a\$b%%", and escape_value then doubles the backslash, so the file holds
// "a\\$b%%".
std::string quote_exec_argument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');  // field codes start with %
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Undoes quote_exec_argument and also accepts bare words. Quoted and bare parts that touch form
// one word: a"b c"d gives ab cd. Only an unclosed quote makes the line invalid, and a single % as
// in %f is kept.
std::optional<std::vector<std::string>> split_exec_line(const std::string& exec) {
    std::vector<std::string> words;
    std::string cur;
    // Tracked apart from cur, because "" must yield an empty word while cur stays empty.
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                cur.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                // For %% the index moves past the first sign here and past the second in the loop,
                // so one % is stored.
                cur.push_back(c == '%' && i + 1 < exec.size() && exec[i + 1] == '%' ? exec[i++] : c);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(cur));
            // A moved-from string has unspecified content, so it is emptied before reuse.
            cur.clear();
            in_word = false;
        } else if (c == '"') {
            quoted = true;
            in_word = true;
        } else {
            cur.push_back(c == '%' && i + 1 < exec.size() && exec[i + 1] == '%' ? exec[i++] : c);
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(cur));
    return words;
}

std::expected<AutostartStorePaths, std::string> default_autostart_paths() {
    fs::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; an empty or relative value falls through to HOME.
    if (xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".config";
    } else {
        return std::unexpected("Не найдена папка настроек");
    }
    return AutostartStorePaths{base / "autostart" / "tamvex-vendrimoor-native.desktop",
                               base / "TamvexVendrimoor" / "autostart.conf"};
}

std::expected<std::optional<AutostartEntry>, std::string> AutostartStore::read_entry() const {
    auto text = read_small(paths_.desktop_file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<AutostartEntry>{};
    if (!valid_utf8(**text)) return std::unexpected("Неверная строка в файле автозапуска");
    AutostartEntry entry;
    bool have_exec = false;
    bool in_main = false;
    std::istringstream in(**text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups, such as desktop actions, can have their own Exec, which must not
            // replace the main one.
            in_main = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Exec") {
            entry.exec = unescape_value(value);
            have_exec = true;
        } else if ((key == "Hidden" && value == "true") ||
                   (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            // Either mark is enough, and no later line takes it back.
            entry.turned_off = true;
        }
    }
    // A file without Exec is an error, not an absent entry, so a caller can tell damage from
    // absence.
    if (!have_exec) return std::unexpected("Неверная строка в файле автозапуска");
    auto words = split_exec_line(entry.exec);
    if (!words) return std::unexpected("Неверная строка в файле автозапуска");
    entry.words = std::move(*words);
    return std::optional<AutostartEntry>(std::move(entry));
}

std::expected<void, std::string> AutostartStore::write_entry(const fs::path& program,
                                                             const std::vector<std::string>& args) const {
    std::string exec = quote_exec_argument(program.string());
    // Arguments go in unquoted, so each must be a plain word: one with a space would be split in
    // two when read back.
    for (const auto& a : args) exec += " " + a;
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += kEntryName;
    text += "\nExec=" + escape_value(exec) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return write_atomic(paths_.desktop_file, text);
}

std::expected<void, std::string> AutostartStore::delete_entry() const {
    std::error_code ec;
    fs::remove(paths_.desktop_file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(code_error(ec));
    return {};
}

std::expected<std::optional<std::uint32_t>, std::string> AutostartStore::read_minimized() const {
    auto text = read_small(paths_.settings_file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::uint32_t>{};
    std::istringstream in(**text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("AutostartMinimized=", 0) != 0) continue;
        // 19 is the length of the key with its equals sign. The first matching line decides.
        std::string v = line.substr(19);
        if (!v.empty() && v.back() == '\r') v.pop_back();
        // Ten digits at most keep stoull from throwing, since 9999999999 fits 64 bits. The range
        // test then accepts 4294967295 and refuses 4294967296.
        if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos)
            return std::unexpected("Неверная настройка автозапуска");
        unsigned long long n = std::stoull(v);
        if (n > 0xFFFFFFFFull) return std::unexpected("Неверная настройка автозапуска");
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
    }
    return std::optional<std::uint32_t>{};
}

std::expected<void, std::string> AutostartStore::write_minimized(bool minimized) const {
    // Appended, not chained with +: GCC 12 warns falsely of the moved temporaries at -O2.
    std::string line = "AutostartMinimized=";
    line += minimized ? "1\n" : "0\n";
    // Replaces the whole file, so other lines in it are lost.
    return write_atomic(paths_.settings_file, line);
}

}  // namespace tamvex

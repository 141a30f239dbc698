/*
 * Keeps an incident log of one JSON object per line and builds a short text report from its end.
 * rotate_incident_log must run first: it fills one IncidentLog and publishes it through an atomic
 * pointer, and until then appending does nothing and the report is empty. The published object is
 * never changed, so readers need no lock; a mutex covers only the file work of an append. Text is
 * redacted on its way into the log, and the connection text on its way into the report. The
 * size-based change of files happens while appending, not in the function named for it.
 */
#include "incident/incident.h"
#include "util/utf8.h"

#include "util/redact.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tamvex {

namespace fs = std::filesystem;

namespace {

struct IncidentLog {
    fs::path folder;
    std::chrono::steady_clock::time_point start;
    std::string session;
    IncidentSignalInfo signal_info{};
};

std::once_flag g_once;
// Null until the log is set up; each user loads it once and tests it.
std::atomic<const IncidentLog*> g_log{nullptr};
// Holds the size check, the renaming and the write together, so that two threads cannot both move
// the file.
std::mutex g_write_lock;

std::uint64_t unix_ms_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Cuts src to cap - 1 bytes and always terminates it. cap must be at least 1, or cap - 1 would
// wrap.
void copy_c(char* dst, std::size_t cap, const std::string& src) {
    std::size_t n = std::min(cap - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Walks arrays and objects to any depth and rewrites the string values; object keys are left as
// they are.
void redact_in_place(nlohmann::ordered_json& v) {
    if (v.is_string()) {
        v = redact_secrets(v.get_ref<const std::string&>());
    } else if (v.is_structured()) {
        for (auto& child : v) redact_in_place(child);
    }
}

std::string dump_line(const nlohmann::ordered_json& v) {
    // No indent keeps the object on one line, which the line-based file needs. Invalid UTF-8 is
    // replaced instead of making dump throw.
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool read_text(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

std::string make_incident_session_id(std::uint32_t pid, std::uint64_t unix_ms) {
    // Mixes the process id into the time, so processes started in the same millisecond get
    // different ids. Zero padding fixes the length at 16 digits plus the terminator: pid 1 at time
    // 0 gives "9e3779b97f4a7c15".
    std::uint64_t v = (static_cast<std::uint64_t>(pid) * 0x9E3779B97F4A7C15ull) ^ unix_ms;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

void rotate_incident_log(const fs::path& data_dir) {
    // Only the first call has an effect; a later one with another folder is ignored.
    std::call_once(g_once, [&] {
        auto* log = new IncidentLog;  // lives for the process
        log->folder = data_dir / "native-incidents";
        log->start = std::chrono::steady_clock::now();
        log->session = make_incident_session_id(static_cast<std::uint32_t>(::getpid()), unix_ms_now());
        // The paths and the session are copied into fixed character arrays, which can be read
        // without allocating or locking.
        copy_c(log->signal_info.folder, sizeof log->signal_info.folder, log->folder.string());
        copy_c(log->signal_info.current_path, sizeof log->signal_info.current_path,
               (log->folder / "current.jsonl").string());
        copy_c(log->signal_info.previous_path, sizeof log->signal_info.previous_path,
               (log->folder / "previous.jsonl").string());
        copy_c(log->signal_info.session, sizeof log->signal_info.session, log->session);
        log->signal_info.start_mono_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(log->start.time_since_epoch()).count();
        // Must stay last: the release store pairs with the acquire loads, so whoever sees the
        // pointer also sees the filled fields.
        g_log.store(log, std::memory_order_release);
    });
}

const IncidentSignalInfo* incident_signal_info() {
    const IncidentLog* log = g_log.load(std::memory_order_acquire);
    // Once non-null, the pointer stays valid until the process ends.
    return log ? &log->signal_info : nullptr;
}

std::string incident_session_id() {
    const IncidentLog* log = g_log.load(std::memory_order_acquire);
    return log ? log->session : "?";
}

void append_incident(std::string_view event, const IncidentFields& fields) {
    const IncidentLog* log = g_log.load(std::memory_order_acquire);
    if (!log) return;
    try {
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        obj["time_ms"] = unix_ms_now();
        obj["event"] = redact_secrets(event);
        obj["version"] = kClientVersion;
        obj["session"] = log->session;
        obj["up_ms"] = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - log->start)
                                                      .count());
        for (const auto& [key, value] : fields) {
            // A copy is redacted, so the caller's fields stay untouched. A field named like one of
            // the fixed entries above replaces its value.
            nlohmann::ordered_json v = value;
            redact_in_place(v);
            obj[key] = std::move(v);
        }

        std::lock_guard lock(g_write_lock);
        std::string line = dump_line(obj);
        line.push_back('\n');
        std::error_code ec;
        fs::create_directories(log->folder, ec);
        if (ec) return;
        const fs::path current = log->folder / "current.jsonl";
        std::uintmax_t size = fs::file_size(current, ec);
        if (ec) {
            // No file yet counts as size zero; any other failure gives up on this incident.
            if (ec != std::errc::no_such_file_or_directory) return;
            size = 0;
        }
        if (size + line.size() > kIncidentFileCap) {
            const fs::path previous = log->folder / "previous.jsonl";
            // Removing a file that does not exist is no error here, so the first change of files
            // passes too. Only one older file is kept.
            fs::remove(previous, ec);
            if (ec) return;
            fs::rename(current, previous, ec);
            if (ec) return;
        }
        std::ofstream out(current, std::ios::binary | std::ios::app);
        if (!out) return;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (...) {
        // The incident log must never take its caller down.
    }
}

std::string build_incident_report(std::string_view connection_text) {
    const IncidentLog* log = g_log.load(std::memory_order_acquire);
    if (!log) return {};
    auto uptime_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - log->start)
            .count();
    std::string report = std::string("Tamvex Vendrimoor Native ") + kClientVersion +
                         " · ОС: linux · аптайм: " + std::to_string(uptime_s) + " c · sess " + log->session +
                         "\n";
    if (!connection_text.empty()) {
        report += "связь: ";
        report += redact_secrets(connection_text);
        report += "\n";
    }
    std::vector<std::string> lines;
    // The older file comes first, so the lines run from oldest to newest and the tail taken below
    // is the most recent.
    for (const char* name : {"previous.jsonl", "current.jsonl"}) {
        std::string text;
        // A file that cannot be read or is not valid UTF-8 is left out whole.
        if (!read_text(log->folder / name, text) || !valid_utf8(text)) continue;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find('\n', pos);
            std::size_t end = nl == std::string::npos ? text.size() : nl;
            std::string line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    // With 130 lines this starts at index 80 and takes the last 50.
    std::size_t first = lines.size() > 50 ? lines.size() - 50 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        // With exceptions switched off a broken line gives a discarded value and is skipped,
        // without using up the rest of the report.
        auto value = nlohmann::ordered_json::parse(lines[i], nullptr, false);
        if (value.is_discarded()) continue;
        report += dump_line(value);
        // Measured before the newline is added: 8191 bytes plus the newline still fit in 8192,
        // while one byte more ends the loop and triggers the cut below.
        bool over = report.size() > 8191;
        report += "\n";
        if (over) break;
    }
    if (report.size() > 8192) {
        // The limit is tested in bytes but the cut is counted in characters, so that it falls
        // between two of them. Below 8128 characters only the last one, the closing newline, is
        // dropped before the note is added.
        std::size_t chars = utf8_count(report);
        std::size_t cut = chars >= 8128 ? utf8_offset_of(report, 8127) : utf8_offset_of(report, chars - 1);
        report.resize(cut);
        report += "\n… (обрезано)\n";
    }
    return report;
}

}  // namespace tamvex

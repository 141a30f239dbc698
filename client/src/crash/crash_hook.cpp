/*
 * Reports crashes to a journal file, an incident file, a text crash log and stderr.
 * install_crash_hook must run first: it saves the paths and time offset in g_target, then hooks
 * fatal signals and std::terminate. A fatal signal goes through the raw helpers, which fill fixed
 * stack buffers and use system calls, while on_terminate and write_crash_log may also allocate.
 * Threads run through run_thread_guarded get a label and an alternate signal stack, and an
 * exception escaping their body is logged without ending the process. A per-thread flag keeps one
 * crash from being reported twice, and a spin flag keeps crashing threads from mixing their
 * entries.
 */
#include "crash/crash_hook.h"

#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "util/fd_io.h"
#include "util/utf8.h"
#include "util/thread_guard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace tamvex {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The signal handler runs on a stack of this size, which must hold its 2 KB Buf objects, the 4 KB
// path copy in mkdirs and the backtrace.
constexpr std::size_t kAltStackSize = 64 * 1024;

struct CrashTarget {
    char folder[4096];
    char log_path[4096];
    long tz_offset_s;  // local time offset, taken at install: localtime_r is not signal-safe
};

// Filled before the handlers are installed and only read afterwards, so the handler needs no lock
// for it. An empty log_path means the hook was not installed.
CrashTarget g_target{};
std::atomic<bool> g_installed{false};
// Indexed by signal number, so every entry of kFatalSignals must be below 32.
struct sigaction g_previous[32];
std::terminate_handler g_previous_terminate = nullptr;
// Held while a crashing thread writes its records, because the crash log entry is made of several
// separate writes.
std::atomic_flag g_write_busy = ATOMIC_FLAG_INIT;

thread_local char t_name[32] = {0};
// Set before any reporting starts. The abort that ends on_terminate raises SIGABRT on the same
// thread, and this flag makes on_fatal_signal skip a second report; it also stops a fault during
// reporting from waiting on a lock the thread already holds.
thread_local bool t_reported = false;

// ---- async-signal-safe building blocks -------------------------------------------------------

void write_all(int fd, const char* p, std::size_t n) {
    tamvex::write_all(fd, std::string_view(p, n));
}


// Appends to a fixed buffer; truncates silently.
struct Buf {
    char data[2048];
    std::size_t len = 0;
    void put(const char* s, std::size_t n) {
        // len never passes the size of data, so the subtraction cannot wrap; once the buffer is
        // full, n becomes 0 and later calls add nothing.
        n = std::min(n, sizeof data - len);
        std::memcpy(data + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    // Digits come out lowest first and are then copied in reverse. With v = 7 and min_digits = 2,
    // tmp holds '7', '0' and the output is "07". The 24 bytes fit the 20 digits of the largest
    // 64-bit value; min_digits must not exceed 24.
    void put_u64(unsigned long long v, int min_digits = 1) {
        char tmp[24];
        int i = 0;
        do {
            tmp[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 || i < min_digits);
        while (i > 0) put(&tmp[--i], 1);
    }
    // JSON string body: quotes, backslashes and control characters escaped.
    void put_json_text(const char* s, std::size_t n) {
        static const char hex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') {
                char e[2] = {'\\', static_cast<char>(c)};
                put(e, 2);
            } else if (c < 0x20) {
                char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                put(e, 6);
            } else {
                put(reinterpret_cast<const char*>(&c), 1);
            }
        }
    }
};

// Creates each parent in turn by cutting the copy at every slash: "/a/b" gives mkdir of "/a", then
// "/a/b". Results are ignored, since existing folders fail as expected and a real failure shows up
// when the file is opened.
void mkdirs(const char* path) {
    char tmp[4096];
    std::size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof tmp) return;
    std::memcpy(tmp, path, n + 1);
    // Starting at 1 keeps a leading slash from producing an empty path, and running to n includes
    // the terminator so the last component is created too.
    for (std::size_t i = 1; i <= n; ++i) {
        if (tmp[i] == '/' || tmp[i] == '\0') {
            char saved = tmp[i];
            tmp[i] = '\0';
            ::mkdir(tmp, 0755);
            tmp[i] = saved;
        }
    }
}

unsigned long long unix_ms_raw() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
}

long long mono_ms_raw() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000ll + ts.tv_nsec / 1000000;
}

// "%Y-%m-%d %H:%M:%S" of local time, from the offset taken at install.
void put_local_time(Buf& b) {
    long long t = static_cast<long long>(::time(nullptr)) + g_target.tz_offset_s;
    // Rounds down for times before 1970 as well: t = -1 gives day -1 and second 86399, not a
    // negative second.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    // Civil date from a day count (proleptic Gregorian).
    long long z = days + 719468;
    // Counts days from 1 March of year 0 in blocks of 400 years (146097 days). Starting years in
    // March puts the leap day last. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306
    // and mp 10, so day 1 of month 1.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so the year moves up: in the day
    // 0 example 1969 becomes 1970.
    if (m <= 2) ++y;
    b.put_u64(static_cast<unsigned long long>(y), 4);
    b.put("-");
    b.put_u64(static_cast<unsigned long long>(m), 2);
    b.put("-");
    b.put_u64(static_cast<unsigned long long>(d), 2);
    b.put(" ");
    b.put_u64(static_cast<unsigned long long>(secs / 3600), 2);
    b.put(":");
    b.put_u64(static_cast<unsigned long long>(secs / 60 % 60), 2);
    b.put(":");
    b.put_u64(static_cast<unsigned long long>(secs % 60), 2);
}

// Size check, rotation and append of one line, with system calls only.
void append_line_rotating(const char* current, const char* previous, const char* line, std::size_t len,
                          unsigned long long cap) {
    struct stat st {};
    unsigned long long size = 0;
    if (::stat(current, &st) == 0) {
        size = static_cast<unsigned long long>(st.st_size);
    } else if (errno != ENOENT) {
        // A missing file counts as empty, but after another stat error the size is unknown and the
        // line is dropped rather than risk passing the cap.
        return;
    }
    // The new line counts towards the cap, so rotation happens before the file would outgrow it.
    // Only one older file is kept; the one before it is deleted.
    if (size + len > cap) {
        if (::unlink(previous) != 0 && errno != ENOENT) return;
        if (::rename(current, previous) != 0) return;
    }
    int fd = ::open(current, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line, len);
    ::close(fd);
}

// {"time_ms":…,"event":"crash","version":"0.2.44 — the common start of both crash lines.
void put_crash_record_head(Buf& b) {
    b.put("{\"time_ms\":");
    b.put_u64(unix_ms_raw());
    b.put(",\"event\":\"");
    b.put(kCrashEventName);
    b.put("\",\"version\":\"");
    // The version string is left open, so each caller must begin its next piece with the closing
    // quote.
    b.put(kClientVersion);
}

void journal_crash_record_raw() {
    const JournalSignalTarget* j = journal_signal_target();
    if (!j || !j->recording.load()) return;
    Buf b;
    put_crash_record_head(b);
    b.put("\"}\n");
    append_line_rotating(j->current_path, j->previous_path, b.data, b.len, kJournalFileCap);
}

void incident_crash_line_raw(const char* panic, std::size_t panic_len) {
    const IncidentSignalInfo* info = incident_signal_info();
    if (!info) return;
    mkdirs(info->folder);
    Buf b;
    put_crash_record_head(b);
    b.put("\",\"session\":\"");
    b.put(info->session);
    b.put("\",\"up_ms\":");
    // Uses the monotonic clock, so changes to the system time do not distort the uptime; a
    // negative difference is written as 0.
    long long up = mono_ms_raw() - info->start_mono_ms;
    b.put_u64(up > 0 ? static_cast<unsigned long long>(up) : 0);
    b.put(",\"info\":\"");
    b.put_json_text(panic, utf8_offset_of(std::string_view(panic, panic_len), 200));
    b.put("\"}\n");
    append_line_rotating(info->current_path, info->previous_path, b.data, b.len, kIncidentFileCap);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

const char* label_raw() {
    if (t_name[0]) return t_name;
    // On Linux the main thread's id equals the process id, which identifies it without a stored
    // label.
    return ::syscall(SYS_gettid) == ::getpid() ? "main" : "unnamed";
}

void lock_writers() {
    // Bounded: a writer that died mid-entry must not hang the others forever.
    for (int i = 0; i < 2000 && g_write_busy.test_and_set(std::memory_order_acquire); ++i) {
        timespec ts{0, 1000000};
        ::nanosleep(&ts, nullptr);
    }
}

void unlock_writers() {
    g_write_busy.clear(std::memory_order_release);
}

// The crash log entry with system calls only; the backtrace goes straight to the file.
void crash_log_entry_raw(const char* panic, std::size_t panic_len) {
    mkdirs(g_target.folder);
    int fd = ::open(g_target.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    Buf head;
    head.put("[");
    put_local_time(head);
    head.put("] v");
    head.put(kClientVersion);
    head.put(" panic: ");
    write_all(fd, head.data, head.len);
    // Written straight from the caller's memory instead of through head, so a long message is not
    // cut at the Buf size.
    write_all(fd, panic, panic_len);
    write_all(fd, "\n", 1);
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    write_all(fd, "\n\n", 2);
    ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    if (!t_reported) {
        t_reported = true;
        Buf panic;
        panic.put("thread '");
        panic.put(label_raw());
        panic.put("' panicked:\nfatal signal ");
        panic.put(signal_name(sig));
        panic.put(" (");
        panic.put_u64(static_cast<unsigned long long>(sig));
        panic.put(")");
        lock_writers();
        // The two short records come before the crash log, so they are already on disk if taking
        // the backtrace faults.
        journal_crash_record_raw();
        incident_crash_line_raw(panic.data, panic.len);
        crash_log_entry_raw(panic.data, panic.len);
        unlock_writers();
        write_all(2, panic.data, panic.len);
        write_all(2, "\n", 1);
    }
    // Hand the signal to whoever had it before (normally the default action: the process ends).
    ::sigaction(sig, &g_previous[sig], nullptr);
    ::raise(sig);
}

void install_alt_stack(void* mem) {
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::string out;
    char** symbols = ::backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) {
        if (i) out += "\n";
        out += symbols ? symbols[i] : "?";
    }
    // backtrace_symbols returns one allocated block that includes the strings, so a single free
    // releases it all; on failure it is null and each frame prints as "?".
    std::free(symbols);
    return out;
}

std::string local_time_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void on_terminate() {
    std::string message = "std::terminate called without an active exception";
    // Rethrowing is the way to reach the exception's type and text; with no active exception the
    // default message stays.
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = std::string("uncaught exception: ") + ex.what();
        } catch (...) {
            message = "uncaught exception of an unknown type";
        }
    }
    if (!t_reported) {
        t_reported = true;
        std::string panic = format_panic_text(label_raw(), "", message);
        lock_writers();
        journal_crash_record_raw();  // the process ends right after: the journal thread would be too late
        append_incident(kCrashEventName, {{"info", std::string(utf8_first(panic, 200))}});
        crash_log_entry_raw(panic.data(), panic.size());
        unlock_writers();
        std::fprintf(stderr, "%s\n", panic.c_str());
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

// Gives "thread 'net' panicked:\nboom" for thread "net", an empty where and message "boom".
// on_fatal_signal builds the same shape by hand because this function allocates.
std::string format_panic_text(std::string_view thread, std::string_view where, std::string_view message) {
    std::string out = "thread '";
    out += thread;
    out += "' panicked";
    if (!where.empty()) {
        out += " at ";
        out += where;
    }
    out += ":\n";
    out += message;
    return out;
}

const char* current_thread_label() {
    return label_raw();
}

void install_crash_hook(const std::filesystem::path& data_dir) {
    // A second install would save on_fatal_signal as its own predecessor, and the handler could
    // then never hand the signal on.
    if (g_installed.exchange(true)) return;
    set_thread_guard(&run_thread_guarded);
    std::string folder = data_dir.string();
    std::string log = (data_dir / "native-crash.log").string();
    std::snprintf(g_target.folder, sizeof g_target.folder, "%s", folder.c_str());
    std::snprintf(g_target.log_path, sizeof g_target.log_path, "%s", log.c_str());
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    g_target.tz_offset_s = tm.tm_gmtoff;

    // backtrace() loads its unwinder on first use, which allocates: do it now, not in a handler.
    void* warm[2];
    ::backtrace(warm, 2);

    // An alternate stack belongs to one thread, so this covers only the caller. Without it, a
    // stack overflow would leave the handler no room to run. It is static because it must outlive
    // this function.
    static char main_stack[kAltStackSize];
    install_alt_stack(main_stack);

    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, &g_previous[sig]);
    g_previous_terminate = std::set_terminate(on_terminate);
}

void write_crash_log(std::string_view panic_text) {
    try {
        // Posted rather than written directly, as on_terminate does, because the process carries
        // on after this call.
        post_journal_panic();
        append_incident(kCrashEventName, {{"info", std::string(utf8_first(panic_text, 200))}});
        std::string entry = "[" + local_time_text() + "] v" + kClientVersion + " panic: ";
        entry += panic_text;
        entry += "\n";
        entry += capture_backtrace();
        entry += "\n\n";
        if (g_target.log_path[0]) {
            std::error_code ec;
            std::filesystem::create_directories(g_target.folder, ec);
            int fd = ::open(g_target.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                write_all(fd, entry.data(), entry.size());
                ::close(fd);
            }
        }
    } catch (...) {
    }
    std::string line(panic_text);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void run_thread_guarded(const char* name, const std::function<void()>& body) {
    std::snprintf(t_name, sizeof t_name, "%s", name);
    char short_name[16];
    // Linux limits thread names to 15 characters plus the terminator and rejects longer ones, so a
    // cut copy is passed; t_name keeps up to 31 for the reports.
    std::snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(pthread_self(), short_name);

    void* stack = std::malloc(kAltStackSize);
    if (stack) install_alt_stack(stack);
    try {
        body();
    } catch (const std::exception& e) {
        write_crash_log(format_panic_text(name, "", std::string("uncaught exception: ") + e.what()));
    } catch (...) {
        write_crash_log(format_panic_text(name, "", "uncaught exception of an unknown type"));
    }
    if (stack) {
        // The alternate stack must be switched off before its memory is freed, or a later signal
        // on this thread would run on released memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(stack);
    }
}

}  // namespace tamvex

#include "perf/cpu_sampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tamvex {

namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;
constexpr std::size_t kMaxBuffer = 64 * 1024 * 1024;

// Reads a whole small file into the state's buffer; growing it only when a file does not fit.
std::optional<std::string_view> read_file(const std::string& path, std::vector<char>& buf) {
    if (buf.size() < kInitialBuffer) buf.assign(kInitialBuffer, 0);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::size_t len = 0;
    for (;;) {
        if (len == buf.size()) {
            if (buf.size() >= kMaxBuffer) break;
            buf.resize(std::min(buf.size() * 2, kMaxBuffer));
        }
        ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return std::string_view(buf.data(), len);
}

std::uint64_t to_u64(std::string_view s) {
    std::uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Fields of /proc/<pid>/stat after the command name, which may hold spaces and parentheses.
std::vector<std::string_view> stat_fields(std::string_view text) {
    std::vector<std::string_view> out;
    auto close = text.rfind(')');
    if (close == std::string_view::npos) return out;
    std::string_view rest = text.substr(close + 1);
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j > i) out.push_back(rest.substr(i, j - i));
        i = j;
    }
    return out;  // out[0] is the state (field 3), out[1] the parent pid (field 4)
}

// The first line of /proc/stat after "cpu ": every column's time (idle included) but guest and
// guest_nice (columns 9, 10), which user and nice already count.
std::uint64_t all_processors_total(std::string_view line) {
    std::uint64_t total = 0;
    std::size_t i = 0;
    int column = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i && column < 8) total += to_u64(line.substr(i, j - i));
        if (j > i) ++column;
        i = j;
    }
    return total;
}

// The children the kernel lists for each thread of the process at `self_dir`; none where a thread's
// list cannot be read.
std::optional<std::vector<int>> listed_children(const std::string& self_dir, std::vector<char>& buffer) {
    DIR* tasks = ::opendir((self_dir + "/task").c_str());
    if (!tasks) return std::nullopt;
    std::vector<int> out;
    bool listed = true;
    while (dirent* t = ::readdir(tasks)) {
        if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
        auto kids = read_file(self_dir + "/task/" + t->d_name + "/children", buffer);
        if (!kids) {
            listed = false;
            break;
        }
        std::string_view k = *kids;
        while (!k.empty()) {
            std::size_t sp = k.find(' ');
            std::string_view num = k.substr(0, sp);
            if (!num.empty()) out.push_back(static_cast<int>(to_u64(num)));
            if (sp == std::string_view::npos) break;
            k.remove_prefix(sp + 1);
        }
    }
    ::closedir(tasks);
    if (!listed) return std::nullopt;
    return out;
}

// The processes whose parent is `self`, from a walk of the whole process table; none where the
// table cannot be read.
std::optional<std::vector<int>> children_by_walk(const std::string& root, int self,
                                                 std::vector<char>& buffer) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return std::nullopt;
    std::vector<int> out;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] < '0' || name[0] > '9') continue;
        int pid = 0;
        std::from_chars(name, name + std::strlen(name), pid);
        if (pid == self) continue;
        auto st = read_file(root + "/" + name + "/stat", buffer);
        if (!st) continue;
        auto f = stat_fields(*st);
        if (f.size() > 1 && to_u64(f[1]) == static_cast<std::uint64_t>(self)) out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

// Private bytes of one process: resident minus file-backed and shared pages (statm: size resident
// shared ...).
std::optional<double> private_bytes(const std::string& root, int pid, std::vector<char>& buffer) {
    auto m = read_file(root + "/" + std::to_string(pid) + "/statm", buffer);
    if (!m) return std::nullopt;
    std::string_view t = *m;
    auto sp1 = t.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : t.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    auto sp3 = t.find(' ', sp2 + 1);
    double resident = static_cast<double>(to_u64(t.substr(sp1 + 1, sp2 - sp1 - 1)));
    double shared = static_cast<double>(to_u64(t.substr(sp2 + 1, sp3 - sp2 - 1)));
    return (resident - shared) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

CpuSample sample_cpu_load(CpuSamplerState& state, const ProcSource& source) {
    CpuSample result;
    const int self = source.self_pid ? source.self_pid : static_cast<int>(::getpid());

    // All processors, then the client: user + system time of all its threads.
    auto stat = read_file(source.root + "/stat", state.buffer);
    if (!stat || stat->substr(0, 4) != "cpu ") return result;
    const std::uint64_t system_total = all_processors_total(stat->substr(4, stat->find('\n') - 4));
    auto own = read_file(source.root + "/" + std::to_string(self) + "/stat", state.buffer);
    if (!own) return result;
    auto own_fields = stat_fields(*own);
    if (own_fields.size() < 13) return result;
    std::uint64_t process_total = to_u64(own_fields[11]) + to_u64(own_fields[12]);  // utime, stime

    // The share since the previous call; the totals are kept even if the walk below fails.
    double cpu = 0;
    if (state.has_previous && system_total > state.system_total) {
        std::uint64_t dp = process_total > state.process_total ? process_total - state.process_total : 0;
        cpu = static_cast<double>(dp) * 100.0 / static_cast<double>(system_total - state.system_total);
    }
    state.has_previous = true;
    state.system_total = system_total;
    state.process_total = process_total;

    // Private memory of the client and of every process whose parent it is. The kernel lists each
    // thread's children; only without that list is the whole process table walked.
    auto children = listed_children(source.root + "/" + std::to_string(self), state.buffer);
    if (!children) children = children_by_walk(source.root, self, state.buffer);
    if (!children) return result;
    std::vector<int>& members = *children;
    members.insert(members.begin(), self);

    double sum = 0;
    bool found = false;
    for (int pid : members) {
        const auto bytes = private_bytes(source.root, pid, state.buffer);
        if (!bytes) continue;
        sum += *bytes;
        found = found || pid == self;
    }
    if (!found) return result;

    result.valid = true;
    result.private_ws_mb = std::max(sum, 0.0) / 1048576.0;
    result.cpu_percent = static_cast<float>(std::min(cpu, 100.0));
    return result;
}

std::optional<std::uint64_t> available_ram_mb(const std::string& proc_root) {
    std::vector<char> buf;
    auto text = read_file(proc_root + "/meminfo", buf);
    if (!text) return std::nullopt;
    auto pos = text->find("MemAvailable:");
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view rest = text->substr(pos + 13);
    std::size_t i = rest.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    std::size_t j = rest.find_first_not_of("0123456789", i);
    std::uint64_t kib = to_u64(rest.substr(i, j - i));
    return kib >> 10;
}

}  // namespace tamvex

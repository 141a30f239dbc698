/*
 * Talks to the helper process over its stdin and stdout, one JSON line each way. A query takes the
 * waiting process out of the shared slot, or starts one, runs the exchange without the lock, and
 * puts the process back only after a valid answer. The mutex guards just that slot, so queries on
 * several threads each work with their own process. All pipe waits of one exchange share a single
 * deadline.
 */
#include "activity_client/activity_helper.h"

#include "prefs/keys.h"
#include "util/utf8.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tamvex {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the descriptor until the deadline; false on a timeout or an error. Past the deadline
// it still looks once: after a stop of the process the answer may have come in meanwhile.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so interrupting signals can't stretch
        // the wait. A positive result can also mean a hang-up or an error, which the read or write
        // that follows then reports.
        const int r = ::poll(&p, 1, int(std::max<decltype(left)>(left, 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!wait_ready(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // A pipe may accept only part of the data, so the loop goes on with the remainder until
        // the deadline.
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Only the boolean false turns a switch off: a new account shares.
}  // namespace

ActivityHelper::ActivityHelper(std::filesystem::path program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout) {
    ignore_sigpipe();
}

ActivityHelper::~ActivityHelper() {
    std::lock_guard lock(mutex_);
    if (idle_) end(*idle_);
}

// Resetting the record at the end keeps the closed descriptors and the old process id from being
// used again, since the system may hand those numbers out anew.
void ActivityHelper::end(Running& r) {
    if (r.proc.stdin_fd >= 0) ::close(r.proc.stdin_fd);
    if (r.proc.stdout_fd >= 0) ::close(r.proc.stdout_fd);
    if (r.proc.pid > 0) kill_and_reap(r.proc.pid, "activity-reaper");
    r.proc = SpawnedHelper{};
}

pid_t ActivityHelper::idle_pid() {
    std::lock_guard lock(mutex_);
    return idle_ ? idle_->proc.pid : -1;
}

bool ActivityHelper::exchange(Running& r, const std::string& line, std::string& reply) {
    const auto deadline = Clock::now() + timeout_;
    if (!write_all(r.proc.stdin_fd, line, deadline)) return false;
    // One line, read no further than one byte past the longest allowed: a longer one is refused
    // without being read whole.
    for (;;) {
        if (const auto nl = r.buffered.find('\n'); nl != std::string::npos) {
            // The limit includes the newline, and bytes after it stay buffered.
            if (nl + 1 > kActivityReplyMax) return false;
            reply = r.buffered.substr(0, nl + 1);
            r.buffered.erase(0, nl + 1);
            return true;
        }
        if (r.buffered.size() > kActivityReplyMax) return false;
        if (!wait_ready(r.proc.stdout_fd, POLLIN, deadline)) return false;
        char chunk[8192];
        // The buffer holds at most the limit at this point, so there is room for at least one
        // byte: with 131072 bytes buffered and no newline, one more is read and the next pass
        // refuses the line.
        const std::size_t room = std::min(sizeof chunk, kActivityReplyMax + 1 - r.buffered.size());
        const ssize_t n = ::read(r.proc.stdout_fd, chunk, room);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (n == 0) {
            // The stream ended: what came before it is the last line, if anything came.
            if (r.buffered.empty()) return false;
            reply = std::move(r.buffered);
            r.buffered.clear();
            return true;
        }
        r.buffered.append(chunk, std::size_t(n));
    }
}

std::optional<nlohmann::ordered_json> ActivityHelper::query(const nlohmann::ordered_json& request) {
    // Taking the helper out under a short lock gives this query sole use of its pipes. A second
    // query running meanwhile finds the slot empty and starts its own process.
    std::optional<Running> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(idle_, std::nullopt);
    }
    if (!taken) {
        std::error_code ec;
        if (program_.empty() || !std::filesystem::is_regular_file(program_, ec)) return std::nullopt;
        auto spawned = spawn_helper(program_, {}, 0);
        if (!spawned) return std::nullopt;
        taken = Running{*spawned, {}};
    }
    std::string reply;
    Running r = std::move(*taken);
    std::optional<nlohmann::ordered_json> value;
    // The compact dump escapes line breaks inside strings, so the request stays on one line.
    // Parsing is told not to throw and marks bad input as discarded instead.
    if (exchange(r, request.dump() + "\n", reply) && valid_utf8(reply)) {
        auto parsed = nlohmann::ordered_json::parse(reply, nullptr, false);
        if (!parsed.is_discarded()) value = std::move(parsed);
    }
    if (!value) {
        // After a failure the process can't be reused: a late answer to this request would be read
        // as the reply to the next one.
        end(r);
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    if (idle_) end(*idle_);  // another query started one meanwhile: keep one
    idle_ = std::move(r);
    return value;
}

ActivityHelper& activity_helper() {
    // Built once, on first use, even if several threads call at the same time. When the program's
    // own path is unknown the helper path stays empty, and each query returns nothing.
    static ActivityHelper helper([] {
        auto own = own_executable_path();
        return own ? own->parent_path() / kActivityHelperName : std::filesystem::path();
    }());
    return helper;
}

nlohmann::ordered_json activity_helper_request(const nlohmann::ordered_json& prefs) {
    const nlohmann::ordered_json* custom = read(prefs, pref::kActivityCustom);
    // A custom list that is missing or not an array is sent as an empty array, so the field has
    // the same type in each request.
    return nlohmann::ordered_json{
        {"games", read(prefs, pref::kActivitySwitch, "games")},
        {"music", read(prefs, pref::kActivitySwitch, "music")},
        {"custom", custom && custom->is_array() ? *custom : nlohmann::ordered_json::array()}};
}

}  // namespace tamvex

/*
 * Finds the session bus and tests on a thread of its own whether it answers, so that a silent bus
 * cannot hold up the start. look_for_session_bus settles the address, writes it to the environment
 * and starts the probe; settle_session_bus, called later, takes the result or gives up on a probe
 * still running. The two sides share one atomic state, and whichever first moves it away from
 * Looking decides. When the bus is given up, the environment variable is pointed at an address
 * that fails at once.
 */
#include "main/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace tamvex {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address that fails at once: the bus library neither waits nor launches a bus.
constexpr const char* kNoBus = "unix:path=/dev/null/no-session-bus";
// Past this the window has long shown: a later answer would change nothing.
constexpr std::chrono::seconds kLookLimit{5};

// Unknown lasts until the look begins and Looking while the probe runs; Answered and Gone are
// final. Answered also stands for an address that is not probed at all.
enum class BusState : int { Unknown, Looking, Answered, Gone };
std::atomic<BusState> g_state{BusState::Unknown};

bool plain_address_byte(unsigned char c) {
    return std::isalnum(c) || std::strchr("-_/.\\*", c) != nullptr;
}

// Percent-encodes bytes outside the plain set for use in a bus address: "/tmp/my bus" becomes
// "/tmp/my%20bus".
std::string escaped(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (plain_address_byte(c)) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

// The reverse of `escaped`: "%20" gives a space, while a cut-off "%2" or a non-hex "%zz" makes the
// whole value invalid.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const std::string hex(value.substr(i + 1, 2));
        char* end = nullptr;
        const long c = std::strtol(hex.c_str(), &end, 16);
        if (hex.size() != 2 || end != hex.c_str() + 2) return std::nullopt;
        out += char(c);
        i += 2;
    }
    return out;
}

// Waits for the socket to be ready within what is left until `until`.
bool ready(int fd, short events, std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Worked out again on each turn, so a poll interrupted by a signal does not start the full
        // wait anew.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        // A hang-up or error counts as ready too: the caller's next socket call then reports it,
        // instead of waiting out the limit.
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// A non-empty `named` wins and is not checked here. Otherwise "/run/user/1000" gives
// "unix:path=/run/user/1000/bus", provided a socket exists there.
std::optional<std::string> session_bus_address(const char* named, const char* runtime_dir) {
    if (named && *named) return std::string(named);
    if (!runtime_dir || !*runtime_dir) return std::nullopt;
    const std::string socket = std::string(runtime_dir) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return "unix:path=" + escaped(socket);
}

// Looks at the first address of a ';' list: "unix:abstract=/tmp/a,guid=1" gives the name "/tmp/a",
// marked abstract. Without a usable path or abstract key there is no result.
std::optional<BusSocket> bus_socket_of(std::string_view address) {
    const std::string_view first = address.substr(0, address.find(';'));
    if (!first.starts_with("unix:")) return std::nullopt;
    std::string_view keys = first.substr(5);
    while (!keys.empty()) {
        const std::string_view pair = keys.substr(0, keys.find(','));
        keys = pair.size() < keys.size() ? keys.substr(pair.size() + 1) : std::string_view();
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = pair.substr(0, eq);
        if (key != "path" && key != "abstract") continue;
        auto name = unescaped(pair.substr(eq + 1));
        if (!name || name->empty()) return std::nullopt;
        return BusSocket{std::move(*name), key == "abstract"};
    }
    return std::nullopt;
}

bool bus_answers(const BusSocket& socket, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name begins after a leading zero byte, which the zeroed `addr` already holds.
    const std::size_t offset = socket.abstract ? 1 : 0;
    if (socket.name.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, socket.name.data(), socket.name.size());
    // A path counts its ending zero, an abstract name must not, as every counted byte belongs to
    // the name. "/run/user/1000/bus" has 18 characters, so the length is the field's offset plus
    // 19.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + socket.name.size() + (socket.abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ok = false;
    do {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            if (errno != EINPROGRESS && errno != EAGAIN) break;
            if (!ready(fd, POLLOUT, until)) break;
            // Writable means just that the connect has finished; SO_ERROR tells whether it
            // succeeded.
            int err = 0;
            socklen_t n = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0 || err != 0) break;
        }
        // The protocol's opening: a zero byte, then the request to be known by the user id.
        std::string uid_hex;
        // The decimal digits are sent as the hex of their characters: user id 1000 becomes
        // "31303030".
        for (char c : std::to_string(::getuid())) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", (unsigned char)c);
            uid_hex += hex;
        }
        const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + uid_hex + "\r\n";
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size())) break;
        std::string line;
        // The reply may come in pieces, so reading goes on until the line ends, 512 bytes are
        // held, the peer closes or the time is up.
        while (line.find("\r\n") == std::string::npos && line.size() < 512) {
            if (!ready(fd, POLLIN, until)) break;
            char buf[256];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got > 0) {
                line.append(buf, std::size_t(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
        ok = line.starts_with("OK ");
    } while (false);
    ::close(fd);
    return ok;
}

// Changes the environment, so it has to run before other threads may read it; its own thread
// starts after the last setenv.
void look_for_session_bus() {
    const std::optional<std::string> address =
        session_bus_address(std::getenv(kAddressVariable), std::getenv("XDG_RUNTIME_DIR"));
    // No bus to be found: none is launched either.
    if (!address) {
        ::setenv(kAddressVariable, kNoBus, 1);
        g_state = BusState::Gone;
        return;
    }
    // The variable is there from now on: letting the bus go later only replaces its value.
    ::setenv(kAddressVariable, address->c_str(), 1);
    const std::optional<BusSocket> socket = bus_socket_of(*address);
    if (!socket) {
        // An address of another kind is the bus library's own business.
        g_state = BusState::Answered;
        return;
    }
    // Set before the thread starts, or the probe's exchange would not find Looking and its result
    // would be lost.
    g_state = BusState::Looking;
    std::thread([socket = *socket] {
        pthread_setname_np(pthread_self(), "tamvex-bus");
        BusState looking = BusState::Looking;
        // Takes effect just while the state is still Looking: an answer after settle_session_bus
        // gave up cannot turn Gone back into Answered.
        g_state.compare_exchange_strong(looking, bus_answers(socket, kLookLimit) ? BusState::Answered
                                                                                 : BusState::Gone);
    }).detach();
}

bool settle_session_bus() {
    BusState seen = BusState::Looking;
    // When the exchange fails, `seen` receives the real state; when it succeeds, `seen` stays
    // Looking. Both Looking and Gone therefore lead to the replaced address below, and Unknown
    // leaves the environment alone.
    if (g_state.compare_exchange_strong(seen, BusState::Gone))
        std::cerr << "session bus: no answer before the window showed; going without it\n";
    if (seen == BusState::Answered) return true;
    if (seen != BusState::Unknown) ::setenv(kAddressVariable, kNoBus, 1);
    return false;
}

}  // namespace tamvex

#include "net/http_agent.h"

#include "net/address.h"
#include "net/curl_lib.h"
#include "platform/system_errors/system_errors.h"
#include "util/redact.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// libcurl makes the wake-up pair of each multi handle without close-on-exec, and no option
// reaches it. Every socket pair of this process is therefore made close-on-exec at once; a child
// that needs one end dups it onto its standard descriptors, which clears the flag.
extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept {
    return static_cast<int>(::syscall(SYS_socketpair, domain, type | SOCK_CLOEXEC, protocol, fds));
}

namespace tamvex {

std::string_view method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

// libcurl allows a share of DNS and TLS sessions between threads (with the locks below) but not of
// connections. So the connections live in the multi handle each easy handle runs on, and the pairs in
// a small pool: a request takes an idle pair with its open connections, and gives it back after the
// transfer. A pair is only ever used by one thread at a time.
struct HttpAgent::Pool {
    static constexpr std::size_t kIdleHandles = 8;

    struct Handles {
        CURL* easy = nullptr;
        CURLM* multi = nullptr;
    };

    CURLSH* share = nullptr;
    std::once_flag share_once;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::mutex idle_mutex;
    std::vector<Handles> idle;

    // Nothing of libcurl until the first request: the agent is made on the UI thread at the start,
    // and the library is loaded on the I/O thread that first needs it.
    Pool() = default;
    ~Pool() {
        for (Handles h : idle) release(h);
        if (share) curl_share_cleanup(share);
    }

    // Both handles, or none (both null; also when libcurl is missing).
    Handles take() {
        if (!curl_lib().loaded) return {};
        std::call_once(share_once, [this] {
            share = curl_share_init();
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        });
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                Handles h = idle.back();
                idle.pop_back();
                // Options back to their defaults; the open connections stay with the multi handle.
                curl_easy_reset(h.easy);
                return h;
            }
        }
        Handles h{curl_easy_init(), curl_multi_init()};
        if (!h.easy || !h.multi) {
            release(h);
            return {};
        }
        return h;
    }
    void give_back(Handles h) {
        {
            std::lock_guard lock(idle_mutex);
            if (idle.size() < kIdleHandles) {
                idle.push_back(h);
                return;
            }
        }
        release(h);
    }
    // The multi handle first: it closes the connections, and the easy handle is no longer in it.
    static void release(Handles h) {
        if (h.multi) curl_multi_cleanup(h.multi);
        if (h.easy) curl_easy_cleanup(h.easy);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Pool*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Pool*>(self)->locks[data].unlock();
    }
};

namespace {

std::atomic<HttpTrace> g_trace{nullptr};

struct Sink {
    std::string* body;
    std::size_t cap;
    std::optional<JsonTrimLimits> limits;
    std::optional<JsonTrim> trim;
    CURL* easy = nullptr;
    std::size_t got = 0;
    bool sized = false;
    bool over_cap = false;
    void restart() {
        body->clear();
        got = 0;
        sized = false;
        if (limits) trim.emplace(*limits);
    }
    // The announced length up to the cap, taken at once: grown by doubling, a 25 MB reply was
    // copied over and over and held twice at the last step.
    void size_for_length() {
        sized = true;
        curl_off_t length = -1;
        if (trim || !easy || curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return;
        if (length > 0) body->reserve(std::min<std::size_t>(static_cast<std::size_t>(length), cap));
    }
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->got + n > sink->cap) {
        sink->over_cap = true;
        return 0;  // aborts the transfer
    }
    if (!sink->sized) sink->size_for_length();
    sink->got += n;
    if (sink->trim)
        sink->trim->feed(std::string_view(data, n), *sink->body);
    else
        sink->body->append(data, n);
    return n;
}

// Which connection each try of one transfer went out on. libcurl sends a request once more by itself
// when a reused connection dies before any answer, and that "fresh" try may take another pooled
// connection, up to five times: a request the server got and dropped would be resent to it again and
// again, and the caller would never hear of the failure. Here a dead reused connection costs one
// resend, on a new connection, and nothing more; and a request that changes something is resent
// only when none of its bytes went out, since the server may have acted on it already.
struct Tries {
    int sockets = 0;       // sockets libcurl opened for this transfer so far
    int sockets_seen = 0;  // ... as counted at the previous try
    int tries = 0;
    bool cut = false;  // a resend on another pooled connection was stopped before it went out
    bool idempotent = true;
    std::uint64_t sent = 0;  // request bytes written to the connection by the current try
    bool sent_lost = false;  // a resend was refused: the earlier try's bytes had gone out
    HttpTrace trace = nullptr;
};

// libcurl reports the request bytes as they are written: the only account of whether a try reached
// the connection. Its own text lines go to the trace; headers and bodies never do (they carry the token).
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Tries*>(user);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        t->sent += size;
    } else if (type == CURLINFO_TEXT && t->trace) {
        std::string_view line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        t->trace(redact_secrets(std::string(line)));
    }
    return 0;
}

int count_socket(void* user, curl_socket_t, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) ++static_cast<Tries*>(user)->sockets;
    return CURL_SOCKOPT_OK;
}

// Opened close-on-exec at once: the update script, the relaunched client and the capture helper
// must not inherit a connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int before_send(void* user, char*, char*, int, int) {
    auto* t = static_cast<Tries*>(user);
    const bool new_connection = t->sockets > t->sockets_seen;
    t->sockets_seen = t->sockets;
    const bool went_out = std::exchange(t->sent, 0) > 0;
    if (++t->tries == 1) return CURL_PREREQFUNC_OK;
    if (!t->idempotent && went_out) {
        t->sent_lost = true;
        return CURL_PREREQFUNC_ABORT;
    }
    // Only libcurl's own resend gets here: allowed once, and only on a new connection.
    if (t->tries == 2 && new_connection) return CURL_PREREQFUNC_OK;
    t->cut = true;
    return CURL_PREREQFUNC_ABORT;
}

struct BodyFeed {
    const HttpCall::BodyReader* reader;
    std::uint64_t offset = 0;
    bool failed = false;  // the reader gave less than the length it announced
};

size_t read_body(char* out, size_t size, size_t count, void* user) {
    auto* feed = static_cast<BodyFeed*>(user);
    const std::size_t max = static_cast<std::size_t>(std::min<std::uint64_t>(
        size * count, feed->reader->size - std::min(feed->offset, feed->reader->size)));
    if (max == 0) return 0;
    const std::optional<std::size_t> n = feed->reader->read(feed->offset, out, max);
    if (!n || *n == 0) {
        feed->failed = true;
        return CURL_READFUNC_ABORT;
    }
    feed->offset += *n;
    return *n;
}

int seek_body(void* user, curl_off_t offset, int origin) {
    auto* feed = static_cast<BodyFeed*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > feed->reader->size)
        return CURL_SEEKFUNC_CANTSEEK;
    feed->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int report_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    const auto& call = *static_cast<const HttpCall*>(user);
    call.on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                     static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
    return 0;
}

// How long the transfer loop sleeps at most while nothing happens. A call that can be stopped looks
// at its flag at least this often, even while the server sends nothing.
constexpr int kStoppableSliceMs = 50;
constexpr int kSliceMs = 1000;

constexpr std::uint64_t kOwnConnectionBytes = 1u << 20;

CURLcode from_multi(CURLMcode mc) {
    return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// How long a transfer woken past its deadline goes on reading while bytes keep coming in.
constexpr auto kLookPastDeadline = std::chrono::seconds(1);

// One transfer of the easy handle on its own multi handle. A raised stop flag ends it as a callback
// abort would; the removal closes its connection, since its reply is unfinished.
// The deadline is kept here, not by libcurl, which judges it before it reads: a thread that stood
// still past it (a stop of the process) would lose an answer already in the socket. Past the
// deadline the transfer reads what is there, and ends when nothing more is.
CURLcode run_transfer(CURL* easy, CURLM* multi, const std::atomic<bool>* stop,
                      std::chrono::steady_clock::time_point deadline) {
    using std::chrono::steady_clock;
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) return from_multi(mc);
    const auto slice = std::chrono::milliseconds(stop ? kStoppableSliceMs : kSliceMs);
    std::optional<steady_clock::time_point> look_until;
    std::optional<CURLcode> result;
    while (!result) {
        // Also before the first step: a call stopped before it began sends nothing.
        if (stop && stop->load(std::memory_order_relaxed)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
            result = from_multi(mc);
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
        if (result) break;
        if (running == 0) {
            result = CURLE_FAILED_INIT;  // gone without a word: never seen, but no endless loop
            break;
        }
        const auto now = steady_clock::now();
        if (now >= deadline) {
            if (!look_until) look_until = now + kLookPastDeadline;
            int ready = 0;
            if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 0, &ready); mc != CURLM_OK) {
                result = from_multi(mc);
            } else if (ready == 0 || now >= *look_until) {
                result = CURLE_OPERATION_TIMEDOUT;
            }
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, int(std::min(slice, left).count()), nullptr);
            mc != CURLM_OK)
            result = from_multi(mc);
    }
    curl_multi_remove_handle(multi, easy);
    return *result;
}

struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The failures the system reports (a refused or reset connection, a time-out, a name not found) in
// the system's words; curl's own text for the rest.
std::optional<std::string> curl_system_text(CURL* c, CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return std::string(kNameNotResolved);
        case CURLE_OPERATION_TIMEDOUT:
            return system_error_text(ETIMEDOUT);
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: {
            long os = 0;
            if (curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os) == CURLE_OK && os != 0)
                return system_error_text(int(os));
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// The request's method, and its body from memory or from its reader (`feed`, which outlives the
// transfer).
void set_method_and_body(CURL* c, const HttpCall& call, BodyFeed& feed) {
    switch (call.method) {
        case HttpMethod::Get:
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            break;
        default:
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method_name(call.method)).c_str());
            break;
    }
    if (feed.reader) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(feed.reader->size));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &feed);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &seek_body);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &feed);
        // A large body goes on a connection of its own, closed after it: on a kept connection a
        // 25 MiB upload took a third longer than on a new one (and than the curl program).
        if (feed.reader->size >= kOwnConnectionBytes) {
            curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        }
    } else if (call.send_body || call.method == HttpMethod::Post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    }
}

// What a failed transfer tells the user: the first cause that the transfer's own records know.
std::string failure_text(CURL* c, CURLcode rc, const HttpCall& call, const Sink& sink, const BodyFeed& feed,
                         const char* errbuf) {
    if (sink.over_cap) return "ответ больше " + std::to_string(call.body_cap) + " байт";
    if (call.stop && call.stop->load()) return "запрос прерван";
    if (feed.failed) return "файл изменился во время отправки";
    if (auto system = curl_system_text(c, rc)) return *system;
    return errbuf[0] ? errbuf : curl_easy_strerror(rc);
}

}  // namespace

HttpAgent::HttpAgent(HttpAgentOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}
HttpAgent::~HttpAgent() = default;

HttpOutcome HttpAgent::perform(const HttpCall& call) const {
    HttpOutcome out;
    if (!is_allowed_server_url(call.url)) {
        out.failure = "незащищённый адрес сервера (нужен https)";
        return out;
    }
    struct Lease {
        Pool& pool;
        Pool::Handles handles;
        ~Lease() {
            if (handles.easy) pool.give_back(handles);
        }
    } lease{*pool_, pool_->take()};
    if (!lease.handles.easy) {
        out.failure = "не удалось создать запрос";
        return out;
    }
    CURL* c = lease.handles.easy;
    CURLM* multi = lease.handles.multi;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink{&out.body, call.body_cap, call.json_trim, {}, c};
    sink.restart();
    std::unique_ptr<curl_slist, ListFree> headers;
    auto add_header = [&](const std::string& h) {
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    };
    for (const auto& h : call.headers) add_header(h);
    add_header("Expect:");  // no 100-continue round trip before large uploads

    curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);  // the transfer loop keeps the time-out
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout_s));
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    BodyFeed feed{call.body_reader ? &*call.body_reader : nullptr};
    set_method_and_body(c, call, feed);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (call.on_progress) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &report_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&call)));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    // The loopback name goes to the loopback addresses, never to a resolver that might answer otherwise.
    std::unique_ptr<curl_slist, ListFree> resolve;
    if (const std::string host = url_host(call.url); is_loopback_name(host)) {
        const std::string entry = host + ":" + std::to_string(url_port(call.url)) + ":127.0.0.1,[::1]";
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    }
    Tries tries;
    tries.idempotent = call.method == HttpMethod::Get;
    tries.trace = g_trace.load();
    // The byte account is kept for the requests that must not go twice, and for a trace.
    if (tries.trace || !tries.idempotent) {
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &on_debug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &tries);
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    }
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &count_socket);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &tries);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &before_send);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &tries);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_s);
    CURLcode rc = run_transfer(c, multi, call.stop, deadline);
    if (rc == CURLE_ABORTED_BY_CALLBACK && tries.sent_lost) {
        // The server may have acted on it: the caller hears of the failure, and nothing is resent.
        rc = CURLE_RECV_ERROR;
        std::snprintf(errbuf, sizeof errbuf, "%s", "соединение оборвалось до ответа");
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && tries.cut) {
        // The resend that libcurl wanted on a pooled connection: made once on a new one instead,
        // within what is left of the time-out.
        errbuf[0] = 0;  // the stopped try's text says nothing to the user
        if (std::chrono::steady_clock::now() < deadline) {
            tries = Tries{.tries = 1, .idempotent = tries.idempotent, .trace = tries.trace};  // the last try
            sink.restart();
            curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
            rc = run_transfer(c, multi, call.stop, deadline);
        } else {
            rc = CURLE_OPERATION_TIMEDOUT;
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0 && status < 1000) out.status = static_cast<std::uint16_t>(status);
    if (rc != CURLE_OK) {
        out.over_cap = sink.over_cap;
        out.failure = redact_secrets(failure_text(c, rc, call, sink, feed, errbuf));
    }
    return out;
}

void set_http_trace(HttpTrace trace) {
    g_trace.store(trace);
}

std::shared_ptr<HttpAgent> build_http_agent(unsigned timeout_s, std::string ca_file) {
    return std::make_shared<HttpAgent>(HttpAgentOptions{timeout_s, 12, std::move(ca_file)});
}

}  // namespace tamvex

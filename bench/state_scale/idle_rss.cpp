/*
 * Runs the real client against a test server of its own and reads the client's resident memory
 * once it has gone quiet. The steps depend on each other: the server supplies the address and
 * token, the token goes into a session saved in a temporary folder, and the client starts signed
 * in from it. The server's request lines then show that the state was applied, and CPU ticks show
 * when the work after it has died down.
 */
#include "idle_rss.h"

#include "net/session_file.h"

#include "child_process.h"
#include "rss_split.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace bench {

using namespace std::chrono_literals;

std::optional<ClientRss> client_idle_rss_mb(const std::string& client, const std::string& server, int servers,
                                            int idle_s, int split) {
    char pattern[] = "/tmp/tamvex-rss-XXXXXX";
    if (!mkdtemp(pattern)) return std::nullopt;
    const std::filesystem::path work = pattern;
    // Declared before the server and client objects, so it is destroyed after them on every later
    // return. The error code keeps a failed removal from throwing out of the destructor.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{work};
    auto fail = [&](const char* why) -> std::optional<ClientRss> {
        std::fprintf(stderr, "state_scale: %d servers: %s\n", servers, why);
        return std::nullopt;
    };

    TestServerProcess srv;
    if (!srv.start(server, {"--big-state", std::to_string(servers)}))
        return fail("the test server did not start or gave no address or token");
    const std::string url = srv.url, token = srv.token;

    const std::string data = (work / "data").string(), keys = (work / "keys").string();
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(keys);
    // save_session is given no folder, so both are set before it runs; a later call overwrites
    // them with its own folders.
    setenv("VDRM_DATA_DIR", data.c_str(), 1);
    setenv("VDRM_KEY_DIR", keys.c_str(), 1);
    if (!tamvex::save_session({token, "demo", "100000000000000001"}))
        return fail("the session could not be saved");

    Child app;
    if (!spawn(app, {client},
               {"VDRM_API_URL=" + url, "XDG_CACHE_HOME=" + (work / "cache").string(), "VDRM_AUDIO=null"},
               Pipe::Nothing))
        return fail("the client did not start");

    // The sign-in opens the socket, then asks for these side by side; any other request comes after
    // the state is applied.
    auto sign_in_batch = [](std::string_view path) {
        for (std::string_view p : {"/ws", "/me", "/state", "/dms", "/friends"})
            if (path.ends_with(p)) return true;
        return false;
    };
    for (;;) {
        auto line = read_line(srv.child.out);
        if (!line) return fail("the test server ended");
        if (line->starts_with("request ") && !sign_in_batch(std::string_view(*line).substr(8))) break;
    }
    // Settled once its CPU time stops growing for a second (the first frames).
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    long long last = cpu_ticks(app.pid);
    int quiet = 0;
    while (quiet < 4) {
        if (!alive(app.pid)) {
            app.pid = -1;
            return fail("the client ended");
        }
        if (std::chrono::steady_clock::now() > give_up) return fail("the client never settled");
        std::this_thread::sleep_for(250ms);
        const long long now = cpu_ticks(app.pid);
        // One tick of growth still counts as quiet: from 100 to 101 adds one, from 100 to 102
        // starts over. Four quiet turns of 250 ms make the second.
        quiet = now - last <= 1 ? quiet + 1 : 0;
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    if (!alive(app.pid)) {
        app.pid = -1;
        return fail("the client ended");
    }
    const ClientRss rss{vm_rss_mb(app.pid), vm_status_mb(app.pid, "VmHWM:")};
    if (split >= 0) print_rss_split(std::to_string(app.pid), split);
    return rss;
}

}  // namespace bench

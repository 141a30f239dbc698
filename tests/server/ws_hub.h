#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vdrm_test {

// An upgraded connection that the HTTP side hands over (server/ws_upgrade.h). Tests never need it,
// and keeping it out of this header keeps Beast out of every test that drives the hub.
struct WsUpgrade;

// One accepted WebSocket upgrade, as the hub saw it.
struct WsConnectRecord {
    uint64_t session = 0;
    std::string target;  // the request target, query included
    std::string tid;
    std::chrono::steady_clock::time_point at;
};

// One text message a client sent.
struct WsTextRecord {
    uint64_t session = 0;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// A session in a voice channel.
struct WsVoiceSeat {
    std::string tid;
    int64_t channel = 0;
    uint32_t stream_id = 0;
    bool muted = false;
};

// The calls and shares the sessions hold now, as a state reply gives them.
struct WsCalls {
    std::vector<WsVoiceSeat> seats;    // in the order the sessions opened
    std::map<int64_t, int64_t> since;  // channel id -> when its call began (ms since the epoch)
    // Each share's record as "media_started" gave it, with its watchers ("viewers", "viewerTids").
    std::vector<nlohmann::ordered_json> streams;
};

// What the hub does with a session right after its handshake.
enum class WsOnOpen {
    Keep,
    CloseWithCode,     // a close frame carrying `on_open_close_code`
    CloseWithoutCode,  // a close frame without a payload
    Drop,              // the TCP connection goes, no close frame
};

// The WebSocket side of the test server: takes over upgraded connections, sends events, answers pings,
// relays media between members of a voice channel, and follows what a test scripts.
// Every member is safe to call from any thread.
class WsHub {
  public:
    explicit WsHub(boost::asio::io_context& ioc);
    ~WsHub();
    WsHub(const WsHub&) = delete;
    WsHub& operator=(const WsHub&) = delete;

    // Called by the HTTP side for GET /api/vendrimoor/ws after it checked the "t" token. The request
    // has been read but not answered.
    void accept(WsUpgrade upgrade);

    // A text event to every open session, or to every session of one user.
    void broadcast(const nlohmann::ordered_json& event);
    void send_to(const std::string& tid, const nlohmann::ordered_json& event);
    // To every session of these accounts but the one numbered `except` (0: none).
    void send_to_each(const std::vector<std::string>& tids, const nlohmann::ordered_json& event,
                      uint64_t except = 0);
    void send_to_session(uint64_t session, const nlohmann::ordered_json& event);

    // Ends every session (the server stops), and refuses new ones until `reopen` (it starts again).
    void close_all();
    void reopen();

    // Scripting. Raw texts go out as they are (malformed JSON included); binary messages likewise.
    void send_raw_text(const std::string& text);
    void send_binary(const std::vector<uint8_t>& bytes);
    void send_raw_text_repeated(const std::string& text, size_t count);
    void set_answer_pings(bool on);  // {"t":"pong"} for every {"t":"ping"}; on by default
    // Each pong this much after its ping, as over a far link; 0 (the default): at once.
    void set_pong_delay(std::chrono::milliseconds delay);
    void set_silent(bool on);        // nothing at all goes out, pongs included
    // Off: nothing more is read from any session once the message each is reading has come (see
    // `paused_readers`), so what a client writes fills the sockets, as with a peer gone quiet; on by
    // default.
    void set_reading(bool on);
    void set_confirm_shares(bool on);  // a "media_start" gets its stream; on by default
    // Joins, leaves, mutes and closed sessions send every session the channel's "voice_state"; off by
    // default, on for a demo server. A member is named by what `brief` gives for its tid (login,
    // display, avatar), without it by the tid; so is a share's "display" in "media_started".
    void set_announce_voice(bool on,
                            std::function<nlohmann::ordered_json(const std::string& tid)> brief = {});
    // The members the server keeps in a voice channel without a socket of their own (the demo's), as
    // {"members": [...], "since": ms}: every announce of that channel lists them first.
    void set_voice_residents(std::function<nlohmann::ordered_json(int64_t channel)> residents);
    // What the server makes of sessions: `on_session` runs once a session of `tid` has opened or
    // closed (`first_or_last`: it was the account's first open one, or its last), `on_text` for a
    // text the hub does not answer itself; both on the hub's strand.
    void set_on_session(
        std::function<void(const std::string& tid, uint64_t session, bool opened, bool first_or_last)>
            on_session);
    void set_on_text(
        std::function<void(const std::string& tid, uint64_t session, const nlohmann::ordered_json&)> on_text);
    void set_on_open(WsOnOpen action, uint16_t close_code = 1000);
    void close_sessions(std::optional<uint16_t> code);  // a close frame, with or without a code
    void drop_sessions();                               // the TCP connections go without a close frame

    // Observations.
    std::vector<WsConnectRecord> connects() const;
    std::vector<WsTextRecord> texts() const;  // without the client's pings
    size_t paused_readers() const;            // sessions that have stopped reading (`set_reading`)
    std::vector<std::chrono::steady_clock::time_point> ping_times() const;
    uint64_t binary_received() const;
    std::vector<std::chrono::steady_clock::time_point> binary_times() const;  // when each arrived
    uint64_t texts_received() const;
    size_t open_sessions() const;
    bool connected(const std::string& tid) const;  // has that account a session open now
    std::set<std::string> connected_tids() const;
    WsCalls calls() const;
    void clear_records();
    // Waits (real time) until `pred` holds; it is checked after every change the hub sees.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vdrm_test

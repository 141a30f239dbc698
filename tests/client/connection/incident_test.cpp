// What the link writes to the incident log: failed connects, closed sessions, reconnects.
#include "incident/incident.h"
#include "client/connection/ws_fixture.h"
#include "testing/ports.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;

// Returns the records of one event in file order. A missing file gives an empty list.
std::vector<Json> incident_lines(const std::filesystem::path& dir, std::string_view event) {
    std::vector<Json> out;
    std::ifstream in(dir / "native-incidents" / "current.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a malformed line parses to a discarded value, which is not an
        // object and is skipped.
        Json j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == event) out.push_back(std::move(j));
    }
    return out;
}

// Drops the five leading keys that records share. The order is that of the file, because
// ordered_json keeps it, and min guards records with fewer keys.
std::vector<std::string> keys_after_header(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return {keys.begin() + std::min<size_t>(5, keys.size()), keys.end()};
}

TEST(Incidents, ConnectFailedClosedAndReconnectedRecords) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tamvex-ws-incidents-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left when an assertion ended it
    // before the final cleanup.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Hands the log its directory, so it has to come before the first connect.
    rotate_incident_log(dir);

    WsFixture fx;
    const auto free_port = testing_ports::closed_loopback_port();
    ASSERT_NE(free_port, 0);
    auto failing = fx.connect(fx.options(), std::nullopt, "http://127.0.0.1:" + std::to_string(free_port));
    ASSERT_TRUE(failing->wait<SessionEvent::ConnectionLost>());
    failing->conn->stop_all_media();

    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    // The client can report Connected before the hub counts the session; closing too early would
    // find nothing to close.
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    fx.hub().close_sessions(4000);
    ASSERT_TRUE(c->wait<SessionEvent::ConnectionLost>());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    // Leaves time for records written after the event to reach the file.
    std::this_thread::sleep_for(50ms);

    auto failed = incident_lines(dir, "ws_connect_failed");
    // At least one, since the failing client may have tried again; the first record has attempt 0.
    ASSERT_GE(failed.size(), 1u);
    EXPECT_EQ(keys_after_header(failed[0]), (std::vector<std::string>{"attempt", "error_class"}));
    EXPECT_EQ(failed[0]["attempt"], 0);
    EXPECT_EQ(failed[0]["error_class"], "ws_other_error");

    auto closed = incident_lines(dir, "ws_closed");
    // Exactly one: a connect that never succeeded must not be logged as a closed session.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(keys_after_header(closed[0]),
              (std::vector<std::string>{"reason", "close_code", "uptime_ms", "rtt_last_ms", "tx_bytes",
                                        "rx_bytes", "voice", "screen", "watch", "error_class", "retry"}));
    EXPECT_EQ(closed[0]["reason"], "сервер закрыл соединение");
    EXPECT_EQ(closed[0]["close_code"], 4000);
    EXPECT_EQ(closed[0]["error_class"], "ws_remote_close");
    EXPECT_EQ(closed[0]["retry"], 0);
    EXPECT_EQ(closed[0]["voice"], false);

    auto back = incident_lines(dir, "ws_reconnected");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]["attempt"], 1);
    EXPECT_TRUE(back[0]["downtime_ms"].is_number_unsigned());

    // Searches the raw text, so the token would be found in any record or field.
    std::ifstream all(dir / "native-incidents" / "current.jsonl");
    std::string text((std::istreambuf_iterator<char>(all)), {});
    EXPECT_EQ(text.find(fx.token()), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamvex::testing

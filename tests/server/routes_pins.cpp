// Pinned messages of the local test server: a pin stamps the stored message with "pinned_at".
#include "server/test_server.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>

namespace vdrm_test {

namespace {

// Keeps pins as a "pinned_at" field on the stored messages themselves, with no separate list. The
// POST handler sets or removes the field, and the GET handler collects a channel's messages that
// have it, so the two agree on the key's presence alone. Pinning sends no event here: the caller
// learns the stamp from the reply. Ids must be numeric to the last character, or the request ends
// in 400.
std::optional<std::int64_t> id_param(const Request& req) {
    const std::string& s = req.params.at("id");
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

void install_pin_routes(TestServer& server) {
    TestServer* s = &server;
    const std::string api(kApi);
    // Every pin takes a later stamp than the one before, even within one millisecond.
    auto last = std::make_shared<std::atomic<std::int64_t>>(0);
    server.add_route("POST", api + "/messages/{id}/pin", [s, last](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        const Json body = Json::parse(req.body, nullptr, false);
        if (!id || !body.is_object() || !body.value("on", Json()).is_boolean())
            return Response::error(400, "body must be {\"on\": bool}");
        const bool on = body["on"].get<bool>();
        // Wall-clock time in milliseconds since the epoch.
        std::int64_t stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // If the clock reads 5000 and the last stamp was 5000, the result is 5001, so two quick
        // pins still have an order.
        stamp = std::max(stamp, last->load() + 1);
        last->store(stamp);
        bool found = false;
        s->with_model([&](Model& m) {
            for (auto& [channel, list] : m.messages)
                for (Json& msg : list)
                    if (msg.value("id", std::int64_t{0}) == *id) {
                        found = true;
                        // Erasing, rather than storing null, is what takes a message off the list
                        // below.
                        if (on)
                            msg["pinned_at"] = stamp;
                        else
                            msg.erase("pinned_at");
                    }
        });
        if (!found) return Response::error(404, "no such message");
        // An unpin answers with an empty object, since there is no stamp to report.
        return Response::json(on ? Json{{"pinned_at", stamp}} : Json::object());
    });
    server.add_route("GET", api + "/channels/{id}/pins", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        if (!id) return Response::error(400, "bad channel id");
        // Filled in stored order; sorting by pin time is left to the receiver.
        Json list = Json::array();
        s->with_model([&](Model& m) {
            for (const Json& msg : m.messages[*id])
                if (msg.contains("pinned_at")) list.push_back(msg);
        });
        return Response::json(Json{{"messages", list}});
    });
}

}  // namespace vdrm_test

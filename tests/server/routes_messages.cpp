// What members do to posted messages on the local test server: edit, delete, react and pin. Each
// change is announced to every session, the author's own included, as the real server does: the
// client takes deletions and reactions from the events alone.
#include "server/route_helpers.h"
#include "server/test_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>

namespace vdrm_test {

namespace {

// Applies changes to stored messages and tells the connected clients. Each handler checks the user
// (401), then the id and body (400), and only then enters with_model to find and change the
// message. What the event and the reply need is copied into locals there, and broadcasting happens
// after the callback has ended. A local left empty or null means nothing was found, which most
// handlers answer with 404. Answers to a message hold a brief copy of it, so edits and deletions
// update those copies as well. An id must be a number to its last character: "12x" is refused.
std::optional<std::int64_t> id_param(const Request& req) {
    const std::string& s = req.params.at("id");
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The stored message of that id and its channel, under the model's lock; null when none.
struct Found {
    // Points into the model's own list, so it is usable only inside the with_model callback that
    // found it and only until that list changes.
    Json* msg = nullptr;
    std::int64_t channel = 0;
};
// Ids are searched across all channels, because the message routes name no channel. The first
// match ends the search.
Found find_message(Model& m, std::int64_t id) {
    for (auto& [channel, list] : m.messages)
        for (Json& msg : list)
            if (msg.value("id", std::int64_t{0}) == id) return {&msg, channel};
    return {};
}

Json deleted_event(std::int64_t id, std::int64_t channel) {
    return Json{{"t", "message_delete"}, {"id", id}, {"channel_id", channel}};
}

// The briefs in `channel` of answers to message `id`, for a change that the events also bring to
// the client's held history: a history read afresh must show the answered message as they left it.
template <class Change>
void change_briefs_of(Model& m, std::int64_t channel, std::int64_t id, Change change) {
    // Only answers in the same channel are visited. The object check has to come before value(),
    // which throws on a "reply_to" that is null or another non-object.
    for (Json& msg : m.messages[channel])
        if (auto ref = msg.find("reply_to");
            ref != msg.end() && ref->is_object() && ref->value("id", std::int64_t{0}) == id)
            change(*ref);
}

// Removes the messages of `channel` whose ids are listed; their "message_delete" events.
std::vector<Json> delete_in(Model& m, std::int64_t channel, const std::vector<std::int64_t>& ids) {
    // Shared by the single and the bulk deletion. Ids not in the channel yield no event, and an id
    // listed twice yields one.
    std::vector<Json> events;
    auto& list = m.messages[channel];
    // The predicate also records the event, as the message is gone afterwards. Events therefore
    // follow the stored order, not that of the request: ids 7, 3 with 3 stored first give 3, then
    // 7.
    std::erase_if(list, [&](const Json& msg) {
        const std::int64_t id = msg.value("id", std::int64_t{0});
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return false;
        events.push_back(deleted_event(id, channel));
        return true;
    });
    // Runs after the removal, so only surviving answers are touched. The whole brief is replaced,
    // which also drops the deleted text from it.
    for (const std::int64_t id : ids)
        change_briefs_of(m, channel, id, [id](Json& ref) { ref = Json{{"id", id}, {"deleted", true}}; });
    return events;
}

}  // namespace

void install_message_routes(TestServer& server) {
    TestServer* s = &server;
    const std::string api(kApi);

    // Rights are not modelled beyond authorship of an edit: the client decides whom it offers what.
    server.add_route("PATCH", api + "/messages/{id}", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        const Json body = Json::parse(req.body, nullptr, false);
        // value() with a null default covers both a missing "content" and one of the wrong type.
        // An empty string is accepted.
        if (!id || !body.is_object() || !body.value("content", Json()).is_string())
            return Response::error(400, "body must be {\"content\": string}");
        Json msg;
        // Tells a refused edit from a missing message, since msg stays null in both cases.
        bool others = false;
        s->with_model([&](Model& m) {
            const auto [found, channel] = find_message(m, *id);
            if (!found) return;
            if (found->value("author", "") != req.tid) {
                others = true;
                return;
            }
            (*found)["content"] = body["content"];
            (*found)["edited_at"] = now_ms();
            // Copied after both fields are set, so the event and the reply carry the new text and
            // its "edited_at".
            msg = *found;
            change_briefs_of(m, channel, *id, [&](Json& ref) { ref["content"] = body["content"]; });
        });
        // Must be tested before the null check, or editing another user's message would answer 404
        // instead of 403.
        if (others) return Response::error(403, "not your message");
        if (msg.is_null()) return Response::error(404, "no such message");
        s->hub().broadcast(Json{{"t", "message_edit"}, {"message", msg}});
        return Response::json(Json{{"message", msg}});
    });

    server.add_route("DELETE", api + "/messages/{id}", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        if (!id) return Response::error(400, "bad message id");
        std::vector<Json> events;
        s->with_model([&](Model& m) {
            // Only the channel is taken from the result: the removal below invalidates the
            // pointer.
            if (const Found found = find_message(m, *id); found.msg)
                events = delete_in(m, found.channel, {*id});
        });
        if (events.empty()) return Response::error(404, "no such message");
        s->hub().broadcast(events.front());
        return Response::json(Json::object());
    });

    server.add_route("POST", api + "/channels/{id}/messages/delete", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        // Here the path's id is the channel, so listed messages that live in other channels are
        // not removed.
        const auto channel = id_param(req);
        const Json body = Json::parse(req.body, nullptr, false);
        if (!channel || !body.is_object() || !body.value("ids", Json()).is_array())
            return Response::error(400, "body must be {\"ids\": [id, ...]}");
        // The whole list is checked before anything is deleted, so one bad id leaves the channel
        // as it was.
        std::vector<std::int64_t> ids;
        for (const Json& v : body["ids"]) {
            if (!v.is_number_integer()) return Response::error(400, "ids must be integers");
            ids.push_back(v.get<std::int64_t>());
        }
        std::vector<Json> events;
        s->with_model([&](Model& m) { events = delete_in(m, *channel, ids); });
        // One event per removed message. If none of the ids was found, nothing is sent and the
        // answer is still a success, unlike the single deletion.
        for (const Json& e : events) s->hub().broadcast(e);
        return Response::json(Json::object());
    });

    // A message's reactions: [{"e": emoji, "r": [user ids in the order they reacted]}], an emoji
    // gone when its last user takes it back.
    server.add_route("POST", api + "/messages/{id}/react", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        const Json body = Json::parse(req.body, nullptr, false);
        if (!id || !body.is_object() || !body.value("emoji", Json()).is_string() ||
            body["emoji"].get_ref<const std::string&>().empty() || !body.value("on", Json()).is_boolean())
            return Response::error(400, "body must be {\"emoji\": string, \"on\": bool}");
        const std::string emoji = body["emoji"].get<std::string>();
        const bool on = body["on"].get<bool>();
        // Stays null unless the message is found, which decides the 404 below.
        Json event;
        s->with_model([&](Model& m) {
            const auto [msg, in] = find_message(m, *id);
            if (!msg) return;
            // A working copy with an array as default, so a message that never had reactions needs
            // no case of its own. It is written back at the end.
            Json list = msg->value("reactions", Json::array());
            if (!list.is_array()) list = Json::array();
            auto entry = std::find_if(list.begin(), list.end(), [&](const Json& r) {
                return r.is_object() && r.value("e", "") == emoji;
            });
            // Taking back an emoji nobody used matches neither branch and leaves the list
            // unchanged.
            if (on && entry == list.end()) {
                list.push_back(Json{{"e", emoji}, {"r", Json::array({req.tid})}});
            } else if (entry != list.end()) {
                Json users = entry->value("r", Json::array());
                if (!users.is_array()) users = Json::array();
                // The user is looked up first so that repeating a request changes nothing: "on"
                // twice lists the user once, and "off" without a reaction erases nothing.
                const auto mine = std::find(users.begin(), users.end(), Json(req.tid));
                if (on && mine == users.end()) users.push_back(req.tid);
                if (!on && mine != users.end()) users.erase(mine);
                // With "r" holding one user who takes the reaction back, the array becomes empty
                // and the emoji's entry goes too.
                if (users.empty())
                    list.erase(entry);
                else
                    (*entry)["r"] = users;
            }
            (*msg)["reactions"] = list;
            // The event carries the full list rather than the difference, so a client can replace
            // its own copy.
            event = Json{{"t", "message_reactions"}, {"id", *id}, {"channel_id", in}, {"reactions", list}};
        });
        if (event.is_null()) return Response::error(404, "no such message");
        s->hub().broadcast(event);
        return Response::json(Json::object());
    });

    // A pin stamps the stored message with "pinned_at". Every pin takes a later stamp than the one
    // before, even within one millisecond.
    auto last = std::make_shared<std::atomic<std::int64_t>>(0);
    server.add_route("POST", api + "/messages/{id}/pin", [s, last](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        const Json body = Json::parse(req.body, nullptr, false);
        if (!id || !body.is_object() || !body.value("on", Json()).is_boolean())
            return Response::error(400, "body must be {\"on\": bool}");
        const bool on = body["on"].get<bool>();
        // With the last stamp at 1000 and the clock also at 1000, this gives 1001. If the clock
        // then steps back to 990, the next is 1002. Unpinning and requests for unknown messages
        // use up a stamp as well.
        const std::int64_t stamp = std::max(now_ms(), last->load() + 1);
        last->store(stamp);
        // Doubles as the "found" mark: it stays empty when no message has the id.
        std::optional<std::int64_t> channel;
        s->with_model([&](Model& m) {
            const auto [msg, in] = find_message(m, *id);
            if (!msg) return;
            channel = in;
            // Unpinning removes the key instead of setting it to null, because the list of pins
            // tests only whether the key is present.
            if (on)
                (*msg)["pinned_at"] = stamp;
            else
                msg->erase("pinned_at");
        });
        if (!channel) return Response::error(404, "no such message");
        // An unpin is announced by the same event with a null "pinned_at".
        s->hub().broadcast(Json{{"t", "message_pin"},
                                {"id", *id},
                                {"channel_id", *channel},
                                {"pinned_at", on ? Json(stamp) : Json()}});
        return Response::json(on ? Json{{"pinned_at", stamp}} : Json::object());
    });
    server.add_route("GET", api + "/channels/{id}/pins", [s](const Request& req) {
        if (req.tid.empty()) return Response::error(401, "unauthorized");
        const auto id = id_param(req);
        if (!id) return Response::error(400, "bad channel id");
        // Messages come in stored order, not in the order they were pinned; the latter can be read
        // from "pinned_at". A channel without messages gives an empty array.
        Json list = Json::array();
        s->with_model([&](Model& m) {
            for (const Json& msg : m.messages[*id])
                if (msg.contains("pinned_at")) list.push_back(msg);
        });
        return Response::json(Json{{"messages", list}});
    });
}

}  // namespace vdrm_test

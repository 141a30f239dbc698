/*
 * Answers questions about the test server's in-memory JSON state and seeds it with a demo or a big
 * account. Profile texts are copied from the accounts into member entries, messages and direct
 * chats through user_brief, so accounts must exist before those records are made, and
 * spread_profile refreshes the copies after a change. Message ids come from one rising counter;
 * count_unread and mark_read rely on that order, comparing ids with a read mark instead of
 * flagging single messages.
 */
#include "server/model.h"

#include "server/big_state.h"

#include "server/png.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vdrm_test {

// An unknown tid gives the same keys with empty texts, so callers can index the result without
// checking.
Json Model::user_brief(const std::string& tid) const {
    auto it = accounts.find(tid);
    if (it == accounts.end())
        return Json{{"tid", tid}, {"login", ""}, {"avatar", ""}, {"display", ""}, {"custom_status", ""}};
    const Account& a = it->second;
    return Json{{"tid", a.tid},
                {"login", a.login},
                {"avatar", a.avatar},
                {"display", a.display},
                {"custom_status", a.custom_status}};
}

// To be called after the account has changed, since it copies the account's present values over
// the old ones. Logins are left as they were.
void Model::spread_profile(const std::string& tid) {
    const Json b = user_brief(tid);
    // The type is checked before get_ref, which throws on a value that is not a string.
    const auto is_of = [&](const Json& record, const char* key) {
        const auto it = record.find(key);
        return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == tid;
    };
    // b is const, so indexing does not create a key: each one listed must be among those
    // user_brief returns.
    const auto copy = [&](Json& record, std::initializer_list<const char*> keys) {
        for (const char* key : keys) record[key] = b[key];
    };
    for (Json& srv : servers)
        if (srv.contains("members") && srv["members"].is_array())
            for (Json& mem : srv["members"])
                if (is_of(mem, "tid")) copy(mem, {"display", "custom_status", "avatar"});
    for (auto& [channel, list] : messages)
        for (Json& msg : list)
            if (is_of(msg, "author")) copy(msg, {"display", "avatar"});
    // Refreshes just the stored "user" side; dm_as_seen_by looks the owner's profile up when it is
    // needed.
    for (Json& dm : dms)
        if (dm.contains("user") && dm["user"].is_object() && is_of(dm["user"], "tid"))
            copy(dm["user"], {"display", "custom_status", "avatar"});
}

// Takes the next id but does not store the message: the caller appends it to the channel's list,
// in the order the ids were given, or the unread walk stops too early. Display name and avatar are
// copies from this moment.
Json Model::new_message(std::int64_t channel, const std::string& tid, std::string content,
                        std::int64_t created_at) {
    const Json b = user_brief(tid);
    return Json{{"id", next_message_id++},       {"channel_id", channel},        {"author", tid},
                {"login", b["login"]},           {"display", b["display"]},      {"avatar", b["avatar"]},
                {"content", std::move(content)}, {"attachments", Json::array()}, {"created_at", created_at}};
}

namespace {

// A missing or non-integer id counts as 0, which reads as already seen for any mark of zero or
// more.
std::int64_t id_of(const Json& msg) {
    const auto id = msg.find("id");
    return id != msg.end() && id->is_number_integer() ? id->get<std::int64_t>() : 0;
}

// Whether `msg` names `tid`, everyone or those here, or a role of `member`'s.
bool mentions_member(const Json& msg, const std::string& tid, const Json& member) {
    const auto list = msg.find("mentions");
    if (list == msg.end() || !list->is_array()) return false;
    // A member without a roles array can still be matched by tid, "*" or "+", so this is not a
    // reason to return early.
    const auto roles = member.find("roles");
    for (const Json& e : *list) {
        if (!e.is_string()) continue;
        const std::string& text = e.get_ref<const std::string&>();
        if (text == tid || text == "*" || text == "+") return true;
        // A role is written as "&" and its id, so "&12" matches role 12; a lone "&" is skipped.
        if (text.size() < 2 || text[0] != '&' || roles == member.end() || !roles->is_array()) continue;
        for (const Json& r : *roles)
            if (r.is_number_integer() && std::to_string(r.get<std::int64_t>()) == text.substr(1)) return true;
    }
    return false;
}

}  // namespace

// Counts the channel's messages above the read mark that others wrote. A null member means there
// is no member entry to match, and each of them then counts as a mention too. With mark 5,
// messages 4 to 8 and number 7 written by tid, the walk sees 8, 7 and 6, stops at 5 and counts 2.
void Model::count_unread(const std::string& tid, std::int64_t channel, const Json* member, Json& unread,
                         Json& mentions) const {
    const auto list = messages.find(channel);
    if (list == messages.end()) return;
    // The later of the common mark and the user's own one applies, so a user with no entry still
    // starts from the common mark.
    std::int64_t mark = read_by_all_up_to;
    if (const auto own = read_up_to.find(tid); own != read_up_to.end())
        if (const auto at = own->second.find(channel); at != own->second.end())
            mark = std::max(mark, at->second);
    std::int64_t others = 0, to_them = 0;
    // Oldest first: the walk back stops at the first message read.
    for (auto msg = list->second.rbegin(); msg != list->second.rend(); ++msg) {
        // Stopping here is right only while ids rise along the list.
        if (id_of(*msg) <= mark) break;
        if (const auto author = msg->find("author"); author != msg->end() && *author == tid) continue;
        ++others;
        if (!member || mentions_member(*msg, tid, *member)) ++to_them;
    }
    const std::string key = std::to_string(channel);
    // Zero counts are not written, so a channel with nothing new has no key; a key already present
    // is not cleared.
    if (others) unread[key] = others;
    if (to_them) mentions[key] = to_them;
}

// Moves the mark to the newest message. Unknown and empty channels return before read_up_to is
// indexed, which would create an entry.
void Model::mark_read(const std::string& tid, std::int64_t channel) {
    const auto list = messages.find(channel);
    if (list == messages.end() || list->second.empty()) return;
    std::int64_t& mark = read_up_to[tid][channel];
    // The mark does not go back: if it stands at 9 and the list now ends at 7, it stays 9.
    mark = std::max(mark, id_of(list->second.back()));
}

// Searches the servers' channel lists one by one. Direct chats are kept in dms, so an id found
// only there gives nullopt.
std::optional<std::int64_t> Model::server_of_channel(std::int64_t channel_id) const {
    for (const Json& s : servers) {
        for (const Json& c : s.value("channels", Json::array())) {
            if (c.value("id", std::int64_t{0}) == channel_id) return s.value("id", std::int64_t{0});
        }
    }
    return std::nullopt;
}

namespace {

// Also builds the categories, which differ from channels by their kind.
Json channel(std::int64_t id, std::int64_t server, const char* name, const char* kind, int position,
             std::optional<std::int64_t> parent, const char* topic = "") {
    Json c{{"id", id}, {"server_id", server}, {"name", name}, {"kind", kind}, {"position", position}};
    // The key is written even without a parent, as null, so a top-level channel still has it.
    c["parent_id"] = parent ? Json(*parent) : Json(nullptr);
    c["topic"] = topic;
    c["readonly"] = false;
    return c;
}

// Reads the account through user_brief, so an account filled in later would leave the names here
// empty.
Json member(const Model& m, const std::string& tid, const char* role, std::vector<int> roles = {}) {
    Json b = m.user_brief(tid);
    return Json{{"tid", tid},    {"login", b["login"]},     {"avatar", b["avatar"]},
                {"role", role},  {"display", b["display"]}, {"custom_status", ""},
                {"roles", roles}};
}

// The demo's picture: an evening sky over dark hills, as an RGB PNG with stored (uncompressed)
// deflate blocks, so the server needs no image library.
std::string demo_picture_png(int w, int h) {
    std::vector<double> ridges(static_cast<std::size_t>(w));
    // The ridge height is computed once per column and stays between 0.58 and 0.78 of the height,
    // so rows 116 to 156 for h = 200.
    for (int x = 0; x < w; ++x) ridges[x] = h * (0.68 + 0.07 * std::sin(x * 0.035) + 0.03 * std::sin(x * 0.11));
    std::string raw;
    // Each row is one filter byte and three bytes a pixel: 320 by 200 takes 200 * 961 = 192200
    // bytes.
    raw.reserve(static_cast<std::size_t>(h) * (1 + 3 * static_cast<std::size_t>(w)));
    for (int y = 0; y < h; ++y) {
        // PNG puts a filter type before each row; 0 means the bytes are stored as they are.
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            const double ridge = ridges[x];
            const double t = double(y) / h;
            // t runs from 0 at the top to just under 1, so red falls from 250 towards 130 and blue
            // rises from 90 towards 170, all within a byte.
            unsigned char r = static_cast<unsigned char>(250 - 120 * t),
                          g = static_cast<unsigned char>(140 - 90 * t),
                          b = static_cast<unsigned char>(90 + 80 * t);
            // The sun's centre; at 320 by 200 it is at (224, 90) with a radius of 24 pixels.
            const double dx = x - w * 0.7, dy = y - h * 0.45;
            if (dx * dx + dy * dy < (h * 0.12) * (h * 0.12)) r = 255, g = 226, b = 150;
            // y grows downwards, so the rows past the ridge are hill, replacing the sky colour set
            // above.
            if (y > ridge) r = 34, g = 24, b = 48;
            raw += static_cast<char>(r);
            raw += static_cast<char>(g);
            raw += static_cast<char>(b);
        }
    }
    // 2 is PNG's colour type for RGB, matching the three bytes written for each pixel.
    return png_stored(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), '\x02', raw);
}

}  // namespace

// Appends generated servers with 30 channels, 500 members and 20 roles each. Just the server list
// is taken from the parsed reply; its unread counts and default server are dropped, and no
// accounts are created.
void fill_big_model(Model& m, int servers, const std::string& tid) {
    Json state = Json::parse(generate_state(servers, 30, 500, 20));
    for (Json& srv : state["servers"]) {
        // Member 1 is generated as an admin, so tid joins each server in that role while member 0
        // remains the owner.
        srv["members"][1]["tid"] = tid;
        // The server is moved out of state, so srv must not be read after this.
        m.servers.push_back(std::move(srv));
    }
}

// Fills accounts first, as the members, messages and direct chats below copy their names from
// them. Message times count back from now_ms, while join times are fixed.
void fill_demo_model(Model& m, std::int64_t now_ms) {
    const char* people[][3] = {{"100000000000000001", "demo", demo::kOwnName},
                               {"100000000000000002", "alice", demo::kAliceName},
                               {"100000000000000003", "boris", "Борис"},
                               {"100000000000000004", "vera", "Вера"},
                               {"100000000000000005", "gleb", ""}};
    for (auto& p : people) {
        // Indexing creates the account; the key and a.tid must be the same, since lookups go by
        // the key and briefs return the field.
        Account& a = m.accounts[p[0]];
        a.tid = p[0];
        a.login = p[1];
        a.display = p[2];
        a.avatar = std::string(p[1]) + ".png";
    }
    // Friendships are mutual: each one is listed on both sides.
    m.friends["100000000000000001"] = {"100000000000000002", "100000000000000003"};
    m.friends["100000000000000002"] = {"100000000000000001", "100000000000000003"};
    m.friends["100000000000000003"] = {"100000000000000001", "100000000000000002"};
    {
        Account& alice = m.accounts["100000000000000002"];
        alice.bio = demo::kAliceBio;
        alice.accent = "#5865f2";
        alice.activities =
            Json::array({Json{{"type", "game"}, {"name", "Factorio"}, {"started_at", nullptr}}});
    }
    Json s1{{"id", demo::kLounge},
            {"name", demo::kLoungeName},
            {"icon", ""},
            {"owner", "100000000000000001"},
            {"role", "owner"}};
    s1["categories"] = Json::array({channel(10, 1, "Текстовые", "category", 0, std::nullopt),
                                    channel(11, 1, "Голосовые", "category", 1, std::nullopt)});
    // Parents 10 and 11 are the categories above; the rules channel has none and stands at the top
    // level.
    s1["channels"] =
        Json::array({channel(demo::kGeneral, 1, demo::kGeneralName, "text", 0, 10, demo::kGeneralTopic),
                     channel(demo::kMemes, 1, demo::kMemesName, "text", 1, 10),
                     channel(demo::kChatter, 1, demo::kChatterName, "voice", 0, 11),
                     channel(demo::kRules, 1, demo::kRulesName, "text", 0, std::nullopt)});
    s1["members"] =
        Json::array({member(m, "100000000000000001", "owner"), member(m, "100000000000000002", "admin", {1}),
                     member(m, "100000000000000003", "", {2}), member(m, "100000000000000004", "")});
    // Ids 1 and 2 are the ones the members above carry in their roles.
    s1["roles"] = Json::array({Json{{"id", 1},
                                    {"name", demo::kModeratorRole},
                                    {"color", "#3ba55d"},
                                    {"position", 2},
                                    {"perms", 0x1F0},
                                    {"hoist", true},
                                    {"icon", ""},
                                    {"mentionable", true}},
                               Json{{"id", 2},
                                    {"name", demo::kGuestRole},
                                    {"color", "#faa61a"},
                                    {"position", 1},
                                    {"perms", 0x180},
                                    {"hoist", false},
                                    {"icon", ""},
                                    {"mentionable", false}}});
    s1["my_perms"] = 0x1FF;
    // Both bits of 0x180 are also set in my_perms and in the moderator role's 0x1F0.
    s1["base_perms"] = 0x180;

    Json s2{{"id", demo::kGames},
            {"name", demo::kGamesName},
            {"icon", ""},
            {"owner", "100000000000000002"},
            {"role", ""}};
    s2["categories"] = Json::array();
    s2["channels"] = Json::array({channel(demo::kLobby, 2, "лобби", "text", 0, std::nullopt),
                                  channel(201, 2, "Рейд", "voice", 1, std::nullopt)});
    s2["members"] = Json::array({member(m, "100000000000000002", "owner"),
                                 member(m, "100000000000000001", ""), member(m, "100000000000000005", "")});
    s2["roles"] = Json::array();
    s2["my_perms"] = 0x180;
    s2["base_perms"] = nullptr;
    m.servers = {s1, s2};
    // Join times are kept apart from the member entries, under the same tids as the members lists
    // of the two servers.
    m.joined_at[demo::kLounge] = {{"100000000000000001", 1'690'000'000'000},
                                  {"100000000000000002", 1'700'000'000'000},
                                  {"100000000000000003", 1'705'000'000'000},
                                  {"100000000000000004", 1'710'000'000'000}};
    m.joined_at[demo::kGames] = {{"100000000000000002", 1'695'000'000'000},
                                 {"100000000000000001", 1'712'000'000'000},
                                 {"100000000000000005", 1'715'000'000'000}};

    // Ids follow the order of the calls, so posts to one channel must go from the oldest to the
    // newest.
    auto post = [&](std::int64_t ch, const std::string& tid, const char* text, std::int64_t ago_ms) {
        m.messages[ch].push_back(m.new_message(ch, tid, text, now_ms - ago_ms));
    };
    post(demo::kGeneral, "100000000000000002", demo::kHello, 3600'000);
    post(demo::kGeneral, "100000000000000003", demo::kHelloAlice, 3500'000);
    post(demo::kGeneral, "100000000000000001", demo::kWelcome, 3400'000);
    post(101, "100000000000000004", "Смотрите, что нашла", 1800'000);
    {
        const std::string picture = demo_picture_png(320, 200);
        // The key here and the "file" value of the attachment must match, or the message points at
        // no stored file.
        m.files["demo/sunset.png"] = {picture, "image/png"};
        Json& last = m.messages[101].back();
        last["attachments"] =
            Json::array({Json{{"file", "demo/sunset.png"}, {"name", "закат.png"}, {"size", picture.size()}}});
        post(demo::kGeneral, "100000000000000004", demo::kSunset, 900'000);
        // The literal 100 has to be kGeneral's id, so that back() is the message posted just
        // above. last belongs to another channel's list, which that post did not grow.
        m.messages[100].back()["attachments"] = last["attachments"];
    }
    post(200, "100000000000000002", "Кто в рейд сегодня?", 600'000);
    // Each rule is a second newer than the one before: rule 1 is 7200 seconds old, rule 2 is 7199.
    // The temporary string lives until post returns, by which time its text has been copied.
    for (int i = 0; i < demo::kRuleCount; ++i)
        post(demo::kRules, "100000000000000001", (demo::kRule + std::to_string(i + 1)).c_str(),
             7200'000 - i * 1000);

    // These chats carry no "owner", so dm_as_seen_by takes them as belonging to
    // 100000000000000001, and "user" is the other person.
    m.dms = {
        Json{{"id", 1000000001}, {"user", m.user_brief("100000000000000002")}, {"last_at", now_ms - 60'000}},
        Json{
            {"id", 1000000002}, {"user", m.user_brief("100000000000000003")}, {"last_at", now_ms - 120'000}}};
    // Goes under the first chat's id and has the same time as its last_at; the second chat starts
    // with no messages.
    m.messages[1000000001].push_back(Json{{"id", m.next_message_id++},
                                          {"channel_id", 1000000001},
                                          {"author", "100000000000000002"},
                                          {"login", "alice"},
                                          {"display", "Алиса"},
                                          {"avatar", "alice.png"},
                                          {"content", "Как дела?"},
                                          {"attachments", Json::array()},
                                          {"created_at", now_ms - 60'000}});
}

// A chat is stored once, from its owner's side. The owner gets it as stored, the other person gets
// it with "user" replaced by the owner, and anyone else gets nullopt.
std::optional<Json> Model::dm_as_seen_by(const Json& dm, const std::string& tid) const {
    const std::string owner = dm.value("owner", std::string("100000000000000001"));
    const std::string other = dm.contains("user") ? dm["user"].value("tid", std::string()) : std::string();
    Json seen = dm;
    // "owner" is used for storage and is removed from the reply for both sides.
    seen.erase("owner");
    if (owner == tid) return seen;
    if (other != tid) return std::nullopt;
    // Looked up at each call, so a changed profile of the owner shows without being copied into
    // the chat.
    seen["user"] = user_brief(owner);
    return seen;
}

}  // namespace vdrm_test

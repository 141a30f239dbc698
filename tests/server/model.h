#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vdrm_test {

using Json = nlohmann::ordered_json;

struct Account {
    std::string tid;
    std::string login;
    std::string display;
    std::string avatar;
    std::string status = "online";
    Json prefs = Json::object();
    // What the profile shows beyond the brief.
    std::string custom_status;
    std::string bio;
    std::string banner;
    std::string banner_color;
    std::string accent;
    Json activities = Json::array();
};

struct DeviceLogin {
    std::string code;
    std::optional<std::string> approved_tid;
    bool refused = false;
    int pending_answers = 0;
};

struct StoredFile {
    std::string bytes;
    std::string content_type;
};

struct UploadedPart {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string data;
    std::string stored_path;
};

// The account security side of one account: its record as "/account/info" shows it (the website
// sessions included) and the password it checks.
struct SecurityRecord {
    Json account = Json::object();
    std::string password;
};

// A change of mail waiting for the link in its letter; `code` is what the letter carries.
struct MailChange {
    std::string tid;
    std::string mail;
    std::string code;
    bool confirmed = false;
};

// The server's in-memory state. Plain data: TestServer guards it with one mutex.
struct Model {
    std::map<std::string, Account> accounts;    // by tid
    std::map<std::string, std::string> tokens;  // token -> tid
    std::vector<Json> servers;                  // Server records (channels, categories, members, roles)
    std::map<std::int64_t, std::vector<Json>> messages;            // channel id -> messages, oldest first
    std::vector<Json> dms;                                         // Dm records, the same for every account
    std::map<std::string, std::vector<std::string>> friends;       // tid -> friend tids
    std::map<std::string, std::set<std::string>> friend_requests;  // sender tid -> the tids asked
    std::map<std::string, std::map<std::string, std::string>> friend_nicks;  // tid -> friend tid -> name
    std::map<std::string, DeviceLogin> device_logins;
    std::optional<std::string> last_device_code;
    std::map<std::string, StoredFile> files;  // server file path -> bytes
    std::vector<UploadedPart> uploads;
    std::vector<Json> invites;  // each with its "server_id"
    // When each member joined each server (ms): server id -> tid -> time; none, no date.
    std::map<std::int64_t, std::map<std::string, std::int64_t>> joined_at;
    // Who sits in which voice channel, and since when, as the state reply gives them (by channel id).
    Json voice = Json::object();
    Json voice_since = Json::object();
    // The GIF service's feed (GifItem records, trending order), whether the server has its key,
    // each user's favourite GIFs (newest first) and the sticker packs every account sees.
    std::vector<Json> gif_feed;
    bool gif_key = true;
    std::map<std::string, std::vector<Json>> gif_favorites;
    std::vector<Json> sticker_packs;
    std::map<std::string, SecurityRecord> security;  // by tid; made on first use
    std::map<std::string, MailChange> mail_changes;  // by request id
    std::map<std::string, std::string> link_codes;   // messenger link code -> tid
    Json scan_config{
        {"defender", true}, {"vt", false}, {"vt_src", ""}, {"vt_upload", false}, {"can_configure", true}};
    std::string scan_key;  // the VirusTotal key set through PUT "/scan/config"
    std::int64_t next_security_id = 1;
    // A pack with an "owner" is listed for its owner, for those who installed it, and for everyone
    // when it is listed for all (the demo's) and they did not take it off their list. A pack
    // without an "owner" is listed for everyone as it stands.
    std::set<std::int64_t> sticker_packs_for_all;
    std::map<std::string, std::set<std::int64_t>> sticker_installs;
    std::map<std::string, std::set<std::int64_t>> sticker_uninstalls;
    std::int64_t next_pack_id = 100;
    std::int64_t next_sticker_id = 1000;
    // Uploads stay "pending" at the virus scan for this many polls (0: uploads carry no scan), then
    // take the verdict; the polls left per file.
    int scan_pending_polls = 0;
    std::string scan_verdict = "clean";
    std::map<std::string, int> scan_polls_left;
    std::int64_t next_message_id = 1000;
    std::int64_t next_server_id = 500;
    std::int64_t next_channel_id = 5000;
    // Conversations' ids lie above every server channel's, as the client tells them apart by it.
    std::int64_t next_dm_id = 1'000'000'100;
    std::int64_t next_role_id = 50;
    std::int64_t next_invite_id = 1;
    std::int64_t next_upload_id = 1;
    // Read marks: tid -> channel id -> the newest message id when the account marked the channel
    // read. What the server starts with counts as read by everyone (the demo opens with no unread).
    std::map<std::string, std::map<std::int64_t, std::int64_t>> read_up_to;
    std::int64_t read_by_all_up_to = 0;

    Json user_brief(const std::string& tid) const;
    // The account's name, status text and avatar, copied into every record that carries them: its
    // memberships, its messages and the conversations whose other side it is.
    void spread_profile(const std::string& tid);
    // A conversation as `tid` lists it: its other side as "user". None when `tid` is not in it.
    // A record's "owner" is the side that made it ("100000000000000001" when it has none).
    std::optional<Json> dm_as_seen_by(const Json& dm, const std::string& tid) const;
    // A new message of `tid` in `channel` with no attachments, its id the next one; not stored.
    Json new_message(std::int64_t channel, const std::string& tid, std::string content,
                     std::int64_t created_at);
    // The account's security record, a fresh one (no mail, password or second factor) on first use.
    SecurityRecord& security_of(const std::string& tid);
    // The letter's link was opened: the change is confirmed and the account takes the mail.
    bool confirm_mail_change(const std::string& request);
    std::optional<std::int64_t> server_of_channel(std::int64_t channel_id) const;
    // The messages of others in `channel` after `tid`'s read mark, added to `unread` under the
    // channel id as decimal text, and those that mention it to `mentions` (none when 0). `member`:
    // its record in the channel's server; none in a conversation, whose every message is to it.
    void count_unread(const std::string& tid, std::int64_t channel, const Json* member, Json& unread,
                      Json& mentions) const;
    // `tid` has read `channel` up to its newest message.
    void mark_read(const std::string& tid, std::int64_t channel);
};

// The demo's texts that tests meet on the screen, one place for the model and the tests that read
// what it shows.
namespace demo {
inline constexpr const char* kOwnName = "Демо";     // 100000000000000001, the demo user
inline constexpr const char* kAliceName = "Алиса";  // 100000000000000002
inline constexpr const char* kAliceBio = "Люблю пуэр и длинные рейды. Пишите в личку.";
inline constexpr std::int64_t kLounge = 1;
inline constexpr const char* kLoungeName = "Тамвекс Лаунж";
inline constexpr std::int64_t kGames = 2;
inline constexpr const char* kGamesName = "Игровая";
inline constexpr std::int64_t kGeneral = 100, kMemes = 101, kChatter = 102, kRules = 103, kLobby = 200;
inline constexpr const char* kGeneralName = "общий";
inline constexpr const char* kGeneralTopic = "Обо всём";
inline constexpr const char* kMemesName = "мемы";
inline constexpr const char* kChatterName = "Болталка";
inline constexpr const char* kRulesName = "правила";
// The lounge's roles: Алиса holds the first, Борис the second, Вера none.
inline constexpr const char* kModeratorRole = "Модератор";
inline constexpr const char* kGuestRole = "Гость";
// The general channel's messages, oldest first.
inline constexpr const char* kHello = "Всем привет!";                  // by Алиса
inline constexpr const char* kHelloAlice = "Привет, Алиса";            // by Борис
inline constexpr const char* kWelcome = "Добро пожаловать на сервер";  // by the demo user
inline constexpr const char* kSunset = "Закат с холма";                // with a picture
// The rules channel holds this text followed by 1 .. kRuleCount.
inline constexpr const char* kRule = "Правило номер ";
inline constexpr int kRuleCount = 60;
}  // namespace demo

// A few servers with text and voice channels, categories, members, roles and messages.
void fill_demo_model(Model& model, std::int64_t now_ms);
// A large account: `servers` servers of 30 channels, 500 members and 20 roles, the user `tid` a
// member of each.
void fill_big_model(Model& model, int servers, const std::string& tid);

}  // namespace vdrm_test

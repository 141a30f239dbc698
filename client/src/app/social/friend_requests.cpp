/*
 * Carries out what the user does with people: friend requests, removals, direct conversations and
 * the profile card. An action sends a REST call, and its reply handler updates the social state,
 * shows a status text and often reloads the friends and conversation lists. The profile card lives
 * in the view beside a cache keyed by user and server; opening it uses a fresh copy or starts a
 * load. Replies can arrive after the card has changed, so they are matched to it again before they
 * touch it. Profile update events are copied into each place that keeps a user's name or avatar.
 */
#include "app/social/friend_requests.h"
#include "app/social/friends.h"
#include "srv/invites.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/rest.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/social/names.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "records/profile.h"
#include "records/read.h"
#include "records/state.h"
#include "tfw/input.h"
#include "util/bidi.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

namespace tamvex {

using event_read::field;

namespace {

// The size is checked before an insert and one entry is dropped only when it is exceeded, so the
// cache can hold 201 profiles.
constexpr std::size_t kProfileCacheBound = 200;
// The age below which open_profile_card shows a cached profile without asking the server.
constexpr auto kProfileFresh = std::chrono::seconds(60);
constexpr std::string_view kProfileCardGuard = "prof";

}  // namespace

// Removes the user's copies for all servers: for "12" both "12|" and "12|5" go, but "123|" stays
// because the separator is part of the prefix.
void drop_cached_profiles(AppView& view, std::string_view user_id) {
    const std::string prefix = std::string(user_id) + "|";
    std::erase_if(view.social.profile_cache, [&](const auto& e) { return e.first.starts_with(prefix); });
}

// Any word but "accept" sends the DELETE, so one call serves for removing a friend and for turning
// down or withdrawing a request. The cached profiles go on success, so that the next card loads
// anew.
void friend_action(AppView& view, std::string user_id, std::string word) {
    const std::string path = "/friends/" + form_encode(user_id) + (word == "accept" ? "/accept" : "");
    auto call = word == "accept" ? io::send(view.session.api, HttpMethod::Post, path, Json::object())
                                 : io::send(view.session.api, HttpMethod::Delete, path, nullptr);
    run_rest(view, std::move(call), {.failed_text = "", .ok = [user_id, word](AppView& v, const Json&) {
                                         drop_cached_profiles(v, user_id);
                                         if (word == "accept") v.set_status_text("Вы теперь друзья");
                                         refresh_friends(v);
                                         v.notify();
                                     }});
}

// The callbacks keep the id and not the user, since the lists may be replaced while the question
// is open. The last one reports whether the user is still a friend.
void confirm_remove_friend(AppView& view, const UserBrief& user) {
    open_confirmation(
        view, "Удалить из друзей?",
        user_label(view.social.friend_aliases, user) + " пропадёт из списка друзей.", "Удалить",
        [id = user.tid](AppView& v) { friend_action(v, id, "remove"); },
        [id = user.tid](const AppView& v) {
            return std::ranges::any_of(v.social.friends, [&](const UserBrief& f) { return f.tid == id; });
        });
}

void refresh_friends(AppView& view) {
    // The two calls one after the other; either one failing leaves the other's answer standing.
    auto then_dms = [](AppView& v) {
        run_rest(v, io::get(v.session.api, "/dms"), {.ok = [](AppView& w, const Json& reply) {
                     apply_dm_list(w, reply);
                     w.notify();
                 }});
    };
    // The ticket is taken when the request is made, not when the reply comes. That lets
    // apply_friends_presence tell what the list can know from presence heard after the asking.
    run_rest(view, io::get(view.session.api, "/friends"),
             {.ok =
                  [then_dms, ticket = friends_list_ticket(view)](AppView& v, const Json& reply) {
                      apply_friends_presence(v, reply, ticket);
                      v.notify();
                      then_dms(v);
                  },
              .failed = [then_dms](AppView& v, const ApiError&) { then_dms(v); }});
}

// The input is made on the first call and the same one is returned after that, so the typed text
// survives redraws. Its handler holds the view weakly: the view owns the input, and a strong
// pointer back would keep both alive for good.
tfw::TextInput& friend_add_input(AppView& view) {
    auto& slot = view.social.friend_add_input;
    if (slot) return *slot;
    slot = std::make_shared<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    slot->set_placeholder("логин пользователя");
    std::weak_ptr<AppView> weak = view.weak_from_this();
    slot->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) send_friend_request(*v);
    });
    return *slot;
}

// Blanks around the login and leading "@" signs are dropped: " @@ivan " becomes "ivan".
std::string friend_login_from_input(std::string_view text) {
    std::string_view s = trim_ws(text);
    while (!s.empty() && s.front() == '@') s.remove_prefix(1);
    return std::string(s);
}

void send_friend_request(AppView& view) {
    tfw::TextInput& input = friend_add_input(view);
    const std::string typed = input.value();
    const std::string login = friend_login_from_input(typed);
    // Enter and a button can both lead here, so the busy flag lets one request through at a time.
    // Both reply handlers clear it; a path that did not would block the form.
    if (login.empty() || view.social.friend_add_busy) return;
    view.social.friend_add_busy = true;
    view.notify();
    run_rest(
        view, io::send(view.session.api, HttpMethod::Post, "/friends", Json{{"login", login}}),
        {.failed_text = "",
         .ok =
             [typed](AppView& v, const Json& reply) {
                 v.social.friend_add_busy = false;
                 // Only the text that was sent is cleared: a login typed meanwhile stays.
                 if (auto& in = v.social.friend_add_input; in && in->value() == typed) in->set_value("");
                 // The server may answer that the two are friends at once rather than that a
                 // request was sent, and the text follows its answer.
                 const Json& outcome = field(reply, "outcome");
                 v.set_status_text(outcome.is_string() && outcome.get_ref<const std::string&>() == "accepted"
                                       ? "Вы теперь друзья"
                                       : "Заявка отправлена");
                 refresh_friends(v);
                 v.notify();
             },
         .failed =
             [](AppView& v, const ApiError&) {
                 v.social.friend_add_busy = false;
                 v.notify();
             }});
}

namespace {

// The user asked to write: the conversation opens with its composer ready for the keys (it takes
// them once it is drawn, after whatever layer the ask came from has gone).
void open_dm_to_write(AppView& view, std::int64_t channel_id) {
    open_channel(view, channel_id);
    composer_input(view).focus();
}

}  // namespace

// A conversation already in the list opens without a request. Otherwise the server is asked for
// one by the user's id, and it opens only once the reply has brought its channel id.
void open_dm(AppView& view, std::string user_id) {
    for (const Dm& d : view.social.dm_list)
        if (d.user.tid == user_id) {
            open_dm_to_write(view, d.id);
            return;
        }
    run_rest(
        view, io::send(view.session.api, HttpMethod::Post, "/dms", Json{{"tid", user_id}}),
        {.failed_text = "",
         .ok =
             [](AppView& v, const Json& reply) {
                 auto dm = dm_from_json(field(reply, "dm"));
                 // A reply without a readable conversation, or with id 0, opens nothing, because
                 // there would be no channel to show.
                 if (!dm || dm->id == 0) return;
                 auto& list = v.social.dm_list;
                 // The list may have gained this conversation while the request was on its way,
                 // and a second entry would show it twice. A new one goes to the front with the
                 // present time in milliseconds.
                 if (std::none_of(list.begin(), list.end(), [&](const Dm& d) { return d.id == dm->id; })) {
                     const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                     list.insert(list.begin(), Dm{dm->id, dm->user, now});
                 }
                 open_dm_to_write(v, dm->id);
             }});
}

// For user "42" the key is "42|7" on server 7 and "42|" without a server. Other functions find all
// of a user's copies by the part up to the separator, so this form must stay in step with them.
std::string profile_cache_key(std::string_view user_id, std::optional<std::int64_t> server) {
    return std::string(user_id) + "|" + (server ? std::to_string(*server) : std::string());
}

// Hashes the id's bytes in order, because the close guard takes a number and user ids are text.
// The final shift leaves at most 63 bits, so the value also fits a signed 64-bit integer.
std::uint64_t profile_card_guard_id(std::string_view user_id) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : user_id) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h >> 1;
}

// Opening works as a toggle: a second call for the same user closes the card. The guard is asked
// first, since a press outside has already closed the card by then and the toggle alone would open
// it again. A blank id opens nothing.
void open_profile_card(AppView& view, UserBrief user, float x, float y, float w, float h) {
    if (trim_ws(user.tid).empty()) return;
    LayerStack& layers = view.layers;
    // The press that closed this user's card outside it must not open it again underneath.
    if (reopen_guarded(layers, kProfileCardGuard, profile_card_guard_id(user.tid), view.now())) return;
    if (view.social.profile_card && view.social.profile_card->user_id == user.tid) {
        close_profile_card(view);
        return;
    }
    close_layer<MessageMenu>(layers);
    close_layer<QuickReactions>(layers);
    close_layer<StatusPopup>(layers);
    std::optional<std::int64_t> server;
    // A server belongs to the card only while a server channel is open. Ids from `kFirstDmChannel`
    // up are direct conversations, where the profile is asked for without a server.
    if (const auto& ch = view.servers.current_channel; ch && *ch < kFirstDmChannel)
        server = view.servers.current_server;
    ProfileCard card;
    // Each opening gets its own number, so a late reply can tell this card from a later one for
    // the same user.
    card.serial = ++view.social.profile_card_serial;
    card.user_id = user.tid;
    card.server = server;
    card.brief = std::move(user);
    card.x = x, card.y = y, card.w = w, card.h = h;
    auto it = view.social.profile_cache.find(profile_cache_key(card.user_id, server));
    // A copy 59 seconds old is shown as it is; one 60 seconds old is not shown at all, and the
    // card has only the brief until the load replies.
    const bool fresh =
        it != view.social.profile_cache.end() && view.now() - it->second.loaded_at < kProfileFresh;
    if (fresh) card.profile = it->second.profile;
    view.social.profile_card = std::move(card);
    // The card is stored before the load starts, because the reply is put into it only if the open
    // card has the same user and server.
    if (!fresh) load_profile(view, view.social.profile_card->user_id, server);
    view.notify();
}

void close_profile_card(AppView& view) {
    view.social.profile_card.reset();
    view.notify();
}

void toggle_profile_card_menu(AppView& view) {
    if (!view.social.profile_card) return;
    view.social.profile_card->menu_open = !view.social.profile_card->menu_open;
    view.notify();
}

void close_profile_card_menu(AppView& view) {
    if (!view.social.profile_card) return;
    view.social.profile_card->menu_open = false;
    view.notify();
}

void close_profile_card_by_press(AppView& view) {
    if (!view.social.profile_card) return;
    // The guard needs the user id from the card, so it must be stamped before the card is reset.
    stamp_close_guard(view.layers, kProfileCardGuard,
                      profile_card_guard_id(view.social.profile_card->user_id), view.now());
    close_profile_card(view);
}

UserBrief user_brief_from_member(const Member& m) {
    return UserBrief{m.tid.str(), m.login.str(), m.avatar.str(), m.display.str(), m.custom_status.str()};
}

// The nearest source wins: the own record, then the current server, the direct conversations and
// the other servers. A user found nowhere gets a brief with the id alone, so a caller always has
// something to show. The result is a copy and does not change with the lists.
UserBrief user_brief_by_id(const AppView& view, std::string_view user_id) {
    if (view.session.me.tid == user_id) return view.session.me;
    auto member_in = [&](const Server& s) -> const Member* {
        for (const Member& m : s.members)
            if (m.tid.view() == user_id) return &m;
        return nullptr;
    };
    if (view.servers.current_server)
        if (const Server* s = view.servers.find_server(*view.servers.current_server))
            if (const Member* m = member_in(*s)) return user_brief_from_member(*m);
    for (const Dm& d : view.social.dm_list)
        if (d.user.tid == user_id) return d.user;
    for (const Server& s : view.servers.servers)
        if (const Member* m = member_in(s)) return user_brief_from_member(*m);
    return UserBrief{.tid = std::string(user_id)};
}

// The caller must keep the returned pointer for as long as it waits. The watch list does not keep
// the flag alive, and apply_profile_updated removes watches whose flag is gone. A missing
// `display` means that any name will do.
std::shared_ptr<bool> watch_own_profile(AppView& view, std::optional<std::string> display,
                                        std::string status) {
    auto seen = std::make_shared<bool>(false);
    view.social.profile_save_watches.push_back({seen, std::move(display), std::move(status)});
    return seen;
}

// One event is written to each place that holds its own copy of the user: session, members,
// conversations, friend lists, card, cache, voice and messages. A new place that stores a name or
// avatar has to be added here, or it will show the old one. An avatar that is not text leaves the
// current one, while a display name or status that is not text becomes empty.
void apply_profile_updated(AppView& view, const Json& event) {
    auto text_of = [&](const char* key) {
        const Json& v = field(event, key);
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    const std::string tid = text_of("tid"), display = text_of("display"), status = text_of("custom_status");
    std::optional<std::string> avatar;
    if (const Json& a = field(event, "avatar"); a.is_string()) avatar = a.get<std::string>();
    auto update = [&](UserBrief& u) {
        if (u.tid != tid) return;
        u.display = display;
        u.custom_status = status;
        if (avatar) u.avatar = *avatar;
    };
    if (tid == view.session.me.tid) {
        update(view.session.me);
        auto& watches = view.social.profile_save_watches;
        // Forgotten watches are dropped first, so the list does not grow with every save.
        std::erase_if(watches, [](const auto& w) { return w.seen.expired(); });
        // A save counts as seen only when the event carries its values. A watch with no name and
        // the status "busy" is met by any name with "busy", but not by an update from another
        // device with a different status.
        for (const auto& w : watches)
            if (auto seen = w.seen.lock();
                seen && w.display.value_or(display) == display && w.custom_status == status)
                *seen = true;
    }
    for (Server& s : view.servers.servers)
        for (Member& m : s.members)
            if (m.tid.view() == tid) {
                m.display = display;
                m.custom_status = status;
                if (avatar) m.avatar = *avatar;
            }
    // Raised once for each event, after the members have been changed, even if no member matched.
    ++view.servers.member_list_changes;
    for (Dm& d : view.social.dm_list) update(d.user);
    // The friends page names them from its own lists, which are loaded again only when they change.
    for (auto* list : {&view.social.friends, &view.social.incoming_requests, &view.social.outgoing_requests})
        for (UserBrief& u : *list) update(u);
    // An open card and the cached profiles say what the list beside them says.
    auto update_profile = [&](Profile& p) {
        p.display = display;
        p.custom_status = status;
        if (avatar) p.avatar = *avatar;
    };
    if (auto& card = view.social.profile_card; card && card->user_id == tid) {
        update(card->brief);
        if (card->profile) update_profile(*card->profile);
    }
    // The copies are corrected in place and keep their load time, so an update does not make an
    // old profile count as fresh.
    const std::string cached_as = tid + "|";
    for (auto& [key, cached] : view.social.profile_cache)
        if (key.starts_with(cached_as)) update_profile(cached.profile);
    for (auto& [channel, members] : view.voice.voice_states)
        for (VoiceMember& m : members) update(m.user);
    for (auto& [channel, history] : view.chat.histories) {
        bool changed = false;
        for (Message& m : history.messages)
            if (m.author.view() == tid) {
                m.display = display;
                if (avatar) m.avatar = *avatar;
                changed = true;
            }
        if (!changed) continue;
        // The kept heights belong to rows with the old name. Histories without a message by this
        // user are skipped above and keep both heights and revision.
        history.rows.forget_heights();
        ++history.revision;
    }
}

void load_profile(AppView& view, std::string user_id, std::optional<std::int64_t> server) {
    std::string path = "/users/" + form_encode(user_id) + "/profile";
    if (server) path += "?server=" + std::to_string(*server);
    // Noted before the request goes out. If it is 7 here and an activity event then raises it to 8
    // and marks the user with 8, the reply's activities are older than what is stored and are
    // ignored.
    const std::uint64_t generation = view.social.activity_state.presence_counter;
    // The card this load is for: the reply fills the cache either way, the card only while it
    // still shows the same user and server.
    auto shows_request = [user_id, server](const AppView& v) {
        const auto& card = v.social.profile_card;
        return card && card->user_id == user_id && card->server == server;
    };
    run_rest(view, io::get_profile(view.session.api, std::move(path)),
             RestReplyOf<ProfileReply>{
                 .ok =
                  [user_id, server, generation, shows_request](AppView& v, ProfileReply reply) {
                      // The activities are taken even when the reply has no readable profile, so
                      // this comes before the return below.
                      if (activities_unheard_since(v.social.activity_state, user_id, generation))
                          apply_activity_update(v, user_id, reply.activities);
                      auto& profile = reply.profile;
                      if (!profile) return;
                      auto& cache = v.social.profile_cache;
                      // The entry loaded longest ago makes room. This happens before the insert,
                      // so the new profile cannot be the one thrown out.
                      if (cache.size() > kProfileCacheBound) {
                          auto oldest =
                              std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
                                  return a.second.loaded_at < b.second.loaded_at;
                              });
                          cache.erase(oldest);
                      }
                      cache[profile_cache_key(user_id, server)] = {v.now(), *profile};
                      // The cache gets a copy first because the card takes the profile by move;
                      // the other way round the cache would keep an emptied one.
                      if (shows_request(v)) v.social.profile_card->profile = std::move(*profile);
                      v.notify();
                  },
              .failed =
                  [shows_request](AppView& v, const ApiError& e) {
                      // A failure is told only while its card is open, and a 404 not even then:
                      // the card just stays with its brief.
                      if (shows_request(v) && !(e.kind == ApiError::Kind::ServerError && e.status == 404))
                          v.set_status_string(e.user_text());
                  }});
}

// Serves the card's friend buttons: "accept" and "add" have their own calls, and any other word
// sends the DELETE. The busy flag on the card ignores further presses until the reply.
void profile_friend_action(AppView& view, std::string word) {
    auto& card = view.social.profile_card;
    if (!card || card->friend_busy) return;
    card->friend_busy = true;
    const std::uint64_t serial = card->serial;
    // The id and login are copied out, since the card can be closed or replaced before the reply
    // comes. The loaded profile's login is preferred, and the brief's is used until there is one.
    const std::string user_id = card->user_id;
    const std::string login = card->profile ? card->profile->login : card->brief.login;
    const std::string encoded = form_encode(user_id);
    auto call =
        word == "accept"
            ? io::send(view.session.api, HttpMethod::Post, "/friends/" + encoded + "/accept", Json::object())
        : word == "add" ? io::send(view.session.api, HttpMethod::Post, "/friends", Json{{"login", login}})
                        : io::send(view.session.api, HttpMethod::Delete, "/friends/" + encoded, nullptr);
    // The card this button belonged to; a card opened for someone else since is left alone.
    auto same_card = [serial](AppView& v) -> ProfileCard* {
        // The serial is compared and not the user id: a card closed and opened again for the same
        // user has its own busy flag, which an older reply must not clear.
        auto& c = v.social.profile_card;
        return c && c->serial == serial ? &*c : nullptr;
    };
    view.notify();
    run_rest(view, std::move(call),
             {.failed_text = "",
              .ok =
                  [same_card, word, user_id](AppView& v, const Json& reply) {
                      if (ProfileCard* c = same_card(v)) c->friend_busy = false;
                      const Json& outcome = field(reply, "outcome");
                      const bool accepted =
                          outcome.is_string() && outcome.get_ref<const std::string&>() == "accepted";
                      v.set_status_text(word == "accept"    ? "Вы теперь друзья"
                                        : word == "decline" ? "Заявка отклонена"
                                        : word == "add"
                                            ? (accepted ? "Вы теперь друзья" : "Заявка отправлена")
                                            : "Заявка отменена");
                      // The reload below fills only the copy for this card's server. Copies for
                      // other servers would show the old state until they aged out, so all of them
                      // go first.
                      drop_cached_profiles(v, user_id);
                      // The card is looked up again rather than kept from above, and without it
                      // nothing is loaded; the next card finds no cached copy and loads for
                      // itself.
                      if (ProfileCard* c = same_card(v)) load_profile(v, c->user_id, c->server);
                      v.notify();
                  },
              .failed =
                  [same_card](AppView& v, const ApiError&) {
                      // The button becomes usable again after a failure, so the user can try once
                      // more.
                      if (ProfileCard* c = same_card(v)) c->friend_busy = false;
                      v.notify();
                  }});
}

}  // namespace tamvex

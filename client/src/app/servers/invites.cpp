// Invite links: obtaining, creating, copying, listing and revoking them, and sending one to a friend.
#include "actions/message_send.h"
#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "records/state.h"
#include "srv/invites.h"
#include "srv/sidebar_prefs.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>

namespace tamvex {

namespace {

using event_read::field;

using namespace std::chrono_literals;

constexpr auto kCopiedRedraw = 1650ms;

std::int64_t created_at(const Json& invite) {
    return json_i64(field(invite, "created_at")).value_or(0);
}

void sort_newest_first(std::vector<Json>& invites) {
    std::ranges::stable_sort(invites, [](const Json& a, const Json& b) { return created_at(a) > created_at(b); });
}

std::vector<Json> invites_of(const Json& reply) {
    const Json& list = field(reply, "invites");
    if (!list.is_array()) return {};
    return std::vector<Json>(list.begin(), list.end());
}

// The invite dialog a result belongs to: the one it was asked for, still showing that server.
InviteDialogState* invite_dialog_for(AppView& view, std::uint64_t dialog_id, std::int64_t server_id) {
    if (server_dialog_id(view) != dialog_id) return nullptr;
    ServerDialog* d = open_server_dialog(view);
    auto* inv = d ? std::get_if<dialog::InvitePeople>(&d->kind) : nullptr;
    return inv && inv->state.server_id == server_id ? &inv->state : nullptr;
}

InviteDialogState* open_invite_state(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    auto* inv = d ? std::get_if<dialog::InvitePeople>(&d->kind) : nullptr;
    return inv ? &inv->state : nullptr;
}

IoCall<ApiResult> invite_call(const AppView& view, std::int64_t server_id, std::optional<InviteSettings> settings) {
    return run_on_io_thread([api = view.session.api, me = view.session.me.tid, server_id, settings] {
        return get_or_create_invite(api, me, server_id, settings, system_now_ms());
    });
}

UiTask redraw_after(std::weak_ptr<AppView> weak, std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    if (auto view = weak.lock()) view->notify();
}

}  // namespace

std::string invite_link_of(const AppView& view, std::string_view code) {
    return invite_link(view.session.api.base_url(), code);
}

ApiResult get_or_create_invite(const ApiClient& api, const std::string& me, std::int64_t server_id,
                               std::optional<InviteSettings> settings, std::int64_t now_ms) {
    const std::string path = "/servers/" + std::to_string(server_id) + "/invites";
    if (!settings) {
        // A failed look-up only means a new invite is made.
        if (ApiResult list = api.get(path)) {
            std::vector<Json> own = select_own_reusable_invites(invites_of(*list), me, now_ms);
            sort_newest_first(own);
            if (!own.empty()) return std::move(own.front());
        }
        settings = InviteSettings{};
    }
    ApiResult made = api.send_json(HttpMethod::Post, path, Json{{"max_age", settings->max_age}, {"max_uses", settings->max_uses}});
    if (!made) return made;
    if (const Json& inv = field(*made, "invite"); inv.is_object()) return inv;
    return Json{{"code", field(*made, "code")},
                {"expires_at", field(*made, "expires_at")},
                {"max_uses", json_i64(field(*made, "max_uses")).value_or(0)},
                {"uses", 0},
                {"valid", true}};
}

void apply_invite_link(AppView& view, std::uint64_t dialog_id, std::int64_t server_id, SrvOutcome result) {
    InviteDialogState* d = invite_dialog_for(view, dialog_id, server_id);
    if (!result) {
        if (d) d->link_failed = true;
        view.set_status_string(result.error());
        return;
    }
    if (d) d->invite = std::move(*result);
}

void open_invite_dialog(AppView& view, std::int64_t server_id) {
    if (!view.servers.find_server(server_id)) return;
    InviteDialogState state;
    state.server_id = server_id;
    open_dialog(view, dialog::InvitePeople{std::move(state)}, DialogInputSetup{.search_placeholder = "Поиск друзей"});
    const std::uint64_t id = server_dialog_id(view);
    auto cached = view.servers.invite_cache.find(server_id);
    if (cached != view.servers.invite_cache.end() && invite_is_reusable(cached->second, system_now_ms())) {
        apply_invite_link(view, id, server_id, cached->second);
        view.notify();
        return;
    }
    run_srv_call(view, invite_call(view, server_id, std::nullopt), [id, server_id](AppView& v, SrvOutcome result) {
        if (result) v.servers.invite_cache[server_id] = *result;
        apply_invite_link(v, id, server_id, std::move(result));
        v.notify();
    });
}

void create_invite_link(AppView& view) {
    InviteDialogState* d = open_invite_state(view);
    if (!d || d->busy) return;
    d->busy = true;
    view.notify();
    const std::uint64_t id = server_dialog_id(view);
    const std::int64_t server_id = d->server_id;
    run_srv_call(view, invite_call(view, server_id, d->settings), [id, server_id](AppView& v, SrvOutcome result) {
        if (result) v.servers.invite_cache[server_id] = *result;
        if (InviteDialogState* dlg = invite_dialog_for(v, id, server_id)) {
            dlg->busy = false;
            if (result) {
                dlg->invite = *result;
                dlg->link_failed = false;
                dlg->settings_open = false;
            }
        }
        if (!result) return v.set_status_string(result.error());
        v.set_status_text("Новая ссылка готова");
    });
}

void toggle_invite_settings(AppView& view) {
    if (InviteDialogState* d = open_invite_state(view)) d->settings_open = !d->settings_open;
    view.notify();
}

void copy_invite_link(AppView& view) {
    InviteDialogState* d = open_invite_state(view);
    if (!d || !d->invite) return;
    const Json& code = field(*d->invite, "code");
    if (!code.is_string()) return;
    const std::string link = invite_link_of(view, code.get<std::string>());
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(link));
    d->copied_at = view.now();
    view.keep_side_task(redraw_after(view.weak_from_this(), kCopiedRedraw));
    view.notify();
}

void load_server_invites(AppView& view, std::int64_t server_id) {
    if (auto& e = view.servers.editor) e->invites_loading = true;
    srv_request(view, HttpMethod::Get, "/servers/" + std::to_string(server_id) + "/invites", Json::object(),
                [server_id](AppView& v, SrvOutcome outcome) {
                    auto& e = v.servers.editor;
                    if (!e || e->page != ServerEditorState::Page::Server || e->target_id != server_id) return;
                    e->invites_loading = false;
                    if (!outcome) {
                        e->invite_list = InviteListState{InviteListState::Phase::Failed, outcome.error(), {}, false};
                    } else {
                        std::vector<Json> list = invites_of(*outcome);
                        sort_newest_first(list);
                        const Json& all = field(*outcome, "all");
                        e->invite_list = InviteListState{InviteListState::Phase::Loaded, {}, std::move(list),
                                                         all.is_boolean() && all.get<bool>()};
                    }
                    v.notify();
                });
}

void revoke_invite(AppView& view, const std::string& code, std::int64_t server_id) {
    srv_request(view, HttpMethod::Delete, "/invites/" + form_encode(code), Json::object(),
                [code, server_id](AppView& v, SrvOutcome outcome) {
                    if (!outcome) return v.set_status_string(outcome.error());
                    auto same = [&](const Json& inv) {
                        const Json& c = field(inv, "code");
                        return c.is_string() && c.get_ref<const std::string&>() == code;
                    };
                    if (auto& e = v.servers.editor; e && e->invite_list.phase == InviteListState::Phase::Loaded)
                        std::erase_if(e->invite_list.invites, same);
                    if (auto it = v.servers.invite_cache.find(server_id); it != v.servers.invite_cache.end() && same(it->second))
                        v.servers.invite_cache.erase(it);
                    v.set_status_text("Приглашение отозвано");
                });
}

// Sending a link to a friend.

namespace {

void friend_failed(AppView& view, const std::string& friend_tid, const std::string& text) {
    if (InviteDialogState* d = open_invite_state(view)) d->sending.erase(friend_tid);
    view.set_status_string(text);
}

void send_invite_to_friend(AppView& view, const std::string& friend_tid, SrvOutcome invite) {
    if (!invite) return friend_failed(view, friend_tid, invite.error());
    const Json& code = field(*invite, "code");
    const std::string link = invite_link_of(view, code.is_string() ? code.get<std::string>() : std::string());
    auto call = run_on_io_thread([api = view.session.api, friend_tid, link]() -> ApiResult {
        ApiResult dm = api.send_json(HttpMethod::Post, "/dms", Json{{"tid", friend_tid}});
        if (!dm) return dm;
        const Json dm_value = field(*dm, "dm");
        const auto id = json_i64(field(dm_value, "id"));
        if (!id) return Json{{"no_dm", true}};
        ApiResult posted = api.send_json(HttpMethod::Post, "/channels/" + std::to_string(*id) + "/messages",
                                         Json{{"content", link}});
        if (!posted) return std::unexpected(posted.error());
        return Json{{"dm", dm_value}};
    });
    run_srv_call(view, std::move(call), [friend_tid](AppView& v, SrvOutcome sent) {
        if (!sent) return friend_failed(v, friend_tid, sent.error());
        if (field(*sent, "no_dm").is_boolean()) return friend_failed(v, friend_tid, "Не удалось открыть личку");
        if (auto dm = dm_from_json(field(*sent, "dm")); dm && dm->id != 0) {
            auto& list = v.social.dm_list;
            if (std::ranges::none_of(list, [&](const Dm& d) { return d.id == dm->id; })) {
                dm->last_at = system_now_ms();
                list.insert(list.begin(), std::move(*dm));
            }
        }
        if (InviteDialogState* d = open_invite_state(v)) {
            d->sending.erase(friend_tid);
            d->sent.insert(friend_tid);
        }
        v.notify();
    });
}

}  // namespace

void invite_friend(AppView& view, const std::string& friend_tid, std::int64_t server_id) {
    InviteDialogState* d = open_invite_state(view);
    if (!d || d->sending.contains(friend_tid) || d->sent.contains(friend_tid)) return;
    d->sending.insert(friend_tid);
    view.notify();
    auto cached = view.servers.invite_cache.find(server_id);
    if (cached != view.servers.invite_cache.end() && invite_is_reusable(cached->second, system_now_ms()))
        return send_invite_to_friend(view, friend_tid, cached->second);
    run_srv_call(view, invite_call(view, server_id, std::nullopt), [friend_tid, server_id](AppView& v, SrvOutcome result) {
        if (result) v.servers.invite_cache[server_id] = *result;
        send_invite_to_friend(v, friend_tid, std::move(result));
        v.notify();
    });
}

}  // namespace tamvex

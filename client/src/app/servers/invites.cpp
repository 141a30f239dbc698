// Invite links: obtaining, creating, copying, listing and revoking them, and sending one to a friend.
#include "srv/invites.h"
#include "actions/message_send.h"
#include "app/app_view.h"
#include "app/clipboard_export.h"
#include "app/event_read.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "records/state.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>
#include <chrono>

namespace tamvex {

namespace {

using event_read::field;

using namespace std::chrono_literals;

// Wait between a successful copy and the extra redraw. copied_at is not cleared in this file, so
// without that redraw nothing here would prompt the view to look at its age again.
constexpr auto kCopiedRedraw = 1650ms;

// A missing or non-integer time counts as 0, which puts the invite behind all those with a
// positive time.
std::int64_t created_at(const Json& invite) {
    return json_i64(field(invite, "created_at")).value_or(0);
}

// The sort is stable, so invites with equal times keep the order they came in: times 30, 10, 30
// become the first 30, the second 30, then 10.
void sort_newest_first(std::vector<Json>& invites) {
    std::ranges::stable_sort(invites,
                             [](const Json& a, const Json& b) { return created_at(a) > created_at(b); });
}

// Copies the entries, so the result can outlive the reply. Anything but an array gives an empty
// list, which the callers treat like a server without invites.
std::vector<Json> invites_of(const Json& reply) {
    const Json& list = field(reply, "invites");
    if (!list.is_array()) return {};
    return std::vector<Json>(list.begin(), list.end());
}

// The invite dialog a result belongs to: the one it was asked for, still showing that server.
InviteDialogState* invite_dialog_for(AppView& view, std::uint64_t dialog_id, std::int64_t server_id) {
    // The id is compared before the server: a dialog opened later has to refuse the result even
    // when it shows the same server.
    if (server_dialog_id(view) != dialog_id) return nullptr;
    ServerDialog* d = open_server_dialog(view);
    auto* inv = d ? std::get_if<dialog::InvitePeople>(&d->kind) : nullptr;
    return inv && inv->state.server_id == server_id ? &inv->state : nullptr;
}

// Finds the invite dialog open right now, for the user's clicks; null when no dialog or one of
// another kind is open. Results of requests go through invite_dialog_for instead, which also
// checks whose they are.
InviteDialogState* open_invite_state(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    auto* inv = d ? std::get_if<dialog::InvitePeople>(&d->kind) : nullptr;
    return inv ? &inv->state : nullptr;
}

// The invite a creation reply describes.
Json created_invite(const Json& made) {
    // The reply comes in two shapes: an "invite" object is taken as it is, else a record is built
    // from the top-level fields, with no uses yet and marked valid. The built one has no
    // created_at, so sorting would put it last.
    if (const Json& inv = field(made, "invite"); inv.is_object()) return inv;
    return Json{{"code", field(made, "code")},
                {"expires_at", field(made, "expires_at")},
                {"max_uses", json_i64(field(made, "max_uses")).value_or(0)},
                {"uses", 0},
                {"valid", true}};
}

std::string invites_path(std::int64_t server_id) {
    return "/servers/" + std::to_string(server_id) + "/invites";
}

// What the invite steps do once they have an invite (a new invite is in the cache already).
enum class InviteUse : std::uint8_t { Show, Renew, SendToFriend };

// Everything one run of invite_steps needs, carried by value because the dialog may close
// meanwhile. The dialog id, the user's tid and the cached invite are filled in by
// start_invite_steps, not by the callers.
struct InviteJob {
    InviteUse use = InviteUse::Show;
    std::uint64_t dialog = 0;
    std::int64_t server_id = 0;
    std::string me;
    std::optional<InviteSettings> settings;  // none: the user's reusable invite when there is one
    std::optional<Json> known;               // a reusable invite from the cache: no request for it
    std::string friend_tid;
};

// Takes back the waiting mark that belongs to the use, so the user can try again: Renew frees the
// button, SendToFriend frees only that friend. It does nothing once the dialog is gone.
void invite_failed(AppView& view, const InviteJob& job) {
    InviteDialogState* d = invite_dialog_for(view, job.dialog, job.server_id);
    if (!d) return;
    if (job.use == InviteUse::Show) d->link_failed = true;
    if (job.use == InviteUse::Renew) d->busy = false;
    if (job.use == InviteUse::SendToFriend) d->sending.erase(job.friend_tid);
    view.notify();
}

void invite_got(AppView& view, const InviteJob& job, const Json& invite) {
    // For a friend the invite is only a step on the way; invite_sent updates the dialog once the
    // message is posted.
    if (job.use == InviteUse::SendToFriend) return;
    // The link was made (and cached) whether or not its dialog is still open: say so either way.
    if (job.use == InviteUse::Renew) view.set_status_text("Новая ссылка готова");
    if (InviteDialogState* d = invite_dialog_for(view, job.dialog, job.server_id)) {
        d->invite = invite;
        if (job.use == InviteUse::Renew) {
            d->busy = false;
            d->link_failed = false;
            d->settings_open = false;
        }
    }
    view.notify();
}

// Adds the conversation to the top of the list only when its id is not there yet; a known one
// keeps its place and its time. A dialog that has closed does not stop this.
void invite_sent(AppView& view, const InviteJob& job, const Json& dm_value) {
    if (auto dm = dm_from_json(dm_value); dm && dm->id != 0) {
        auto& list = view.social.dm_list;
        if (std::ranges::none_of(list, [&](const Dm& d) { return d.id == dm->id; })) {
            dm->last_at = system_now_ms();
            list.insert(list.begin(), std::move(*dm));
        }
    }
    if (InviteDialogState* d = invite_dialog_for(view, job.dialog, job.server_id)) {
        // The friend moves from sending to sent, and invite_friend refuses both, so one dialog
        // sends the link to a friend only once.
        d->sending.erase(job.friend_tid);
        d->sent.insert(job.friend_tid);
    }
    view.notify();
}

// A new invite shows at once in the invites tab of its server, when that tab has its list.
void list_new_invite(AppView& view, std::int64_t server_id, const Json& invite) {
    // The invite goes in at the front without a new sort, since a freshly built record may lack
    // its time. A list that is not loaded is left alone.
    auto& e = view.servers.editor;
    if (!e || !e->shows_server(server_id) || e->invite_list.phase != InviteListState::Phase::Loaded) return;
    e->invite_list.invites.insert(e->invite_list.invites.begin(), invite);
    view.notify();
}

// The invite commands of the invite dialog, one request per step, each awaited on the UI thread and
// tied to the session and the server, not to the dialog: the user's reusable invite (a failed
// look-up only means a new one is made), else a new one; then, for a friend, the direct message and
// the link. Closing the dialog drops only what would be written into it; the errors still reach the
// status line.
UiTask invite_steps(CommandTie session, ApiClient api, InviteJob job) {
    // Asked again after each await, since the session can end or the server can disappear while a
    // request runs. An empty result ends the steps without a message.
    auto target = [&]() -> std::shared_ptr<AppView> {
        auto view = session.lock();
        return view && view->servers.find_server(job.server_id) ? view : nullptr;
    };
    // Reports the error first and then clears the dialog's mark, so the status line gets it even
    // when invite_failed finds no dialog.
    auto failed = [&](const ApiError& error) {
        auto view = session.lock();
        if (!view) return;
        report_failure(*view, error, "");
        invite_failed(*view, job);
    };
    // Moving from an optional leaves it holding a moved-from value, so job.known still tells
    // further down that the invite came from the cache. Only its contents must not be read again.
    std::optional<Json> invite = std::move(job.known);
    if (!invite && !job.settings) {
        auto list_call = io::get(api, invites_path(job.server_id));
        auto list = co_await std::move(list_call);
        if (!target()) co_return;
        // The outcome has two layers: the outer one is empty when there was no answer, the inner
        // one holds the reply or an error. Failing either way falls through to making a new
        // invite.
        if (list && list->has_value()) {
            std::vector<Json> own = select_own_reusable_invites(invites_of(**list), job.me, system_now_ms());
            sort_newest_first(own);
            if (!own.empty()) invite = std::move(own.front());
        }
    }
    // Has to be noted before the next block fills invite, or a new invite could not be told from a
    // found one and would miss the invites tab.
    const bool made_here = !invite;
    if (!invite) {
        const InviteSettings settings = job.settings.value_or(InviteSettings{});
        // Only a job with settings uses the dialog's choices; the others get the defaults of
        // InviteSettings.
        auto made_call = io::send(api, HttpMethod::Post, invites_path(job.server_id),
                                  Json{{"max_age", settings.max_age}, {"max_uses", settings.max_uses}});
        auto made = co_await std::move(made_call);
        if (!target()) co_return;
        if (!made || !made->has_value()) co_return failed(made ? made->error() : detail::no_answer_error());
        invite = created_invite(**made);
    }
    {
        // The block ends before the next request, which lets go of the view: held across an await,
        // it would be kept alive by a waiting command.
        auto view = session.lock();
        if (!view) co_return;
        // Stores found and new invites alike, also those with the user's own settings. That is why
        // start_invite_steps tests a cached invite before it uses it again.
        if (!job.known) view->servers.invite_cache[job.server_id] = *invite;
        if (made_here) list_new_invite(*view, job.server_id, *invite);
        invite_got(*view, job, *invite);
        if (job.use != InviteUse::SendToFriend) co_return;
    }
    // The reply names the conversation, and its id is the channel the link is then posted to.
    auto dm_call = io::send(api, HttpMethod::Post, "/dms", Json{{"tid", job.friend_tid}});
    auto dm = co_await std::move(dm_call);
    if (!target()) co_return;
    if (!dm || !dm->has_value()) co_return failed(dm ? dm->error() : detail::no_answer_error());
    const Json dm_value = field(**dm, "dm");
    const auto dm_id = json_i64(field(dm_value, "id"));
    // Without an id there is no channel to post to. This is not an ApiError, so the sending mark
    // is cleared and the status text set here instead of through failed.
    if (!dm_id) {
        if (auto view = session.lock()) {
            invite_failed(*view, job);
            view->set_status_text("Не удалось открыть личку");
        }
        co_return;
    }
    const Json& code = field(*invite, "code");
    const std::string link =
        invite_link(api.base_url(), code.is_string() ? code.get<std::string>() : std::string());
    auto post_call = io::send(api, HttpMethod::Post, "/channels/" + std::to_string(*dm_id) + "/messages",
                              Json{{"content", link}});
    auto posted = co_await std::move(post_call);
    if (!target()) co_return;
    if (!posted || !posted->has_value())
        co_return failed(posted ? posted->error() : detail::no_answer_error());
    if (auto view = session.lock()) invite_sent(*view, job, dm_value);
}

void start_invite_steps(AppView& view, InviteJob job) {
    // Takes the id of the dialog open at this moment, so a caller must have opened its dialog
    // first.
    job.dialog = server_dialog_id(view);
    job.me = view.session.me.tid;
    auto cached = view.servers.invite_cache.find(job.server_id);
    // Job settings ask for a fresh invite and bypass the cache. Otherwise a cached invite is taken
    // only if it is still reusable now, which spares the look-up request.
    if (!job.settings && cached != view.servers.invite_cache.end() &&
        invite_is_reusable(cached->second, system_now_ms()))
        job.known = cached->second;
    run_steps(view, invite_steps(CommandTie(view), view.session.api, std::move(job)));
}

// Holds only a weak pointer while it sleeps, so a pending redraw does not keep the view alive; if
// the view is gone, nothing happens.
UiTask redraw_after(std::weak_ptr<AppView> weak, std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    if (auto view = weak.lock()) view->notify();
}

}  // namespace

std::string invite_link_of(const AppView& view, std::string_view code) {
    return invite_link(view.session.api.base_url(), code);
}

void apply_invite_link(AppView& view, std::uint64_t dialog_id, std::int64_t server_id, Json invite) {
    // Drops the invite when that dialog is no longer open on the server. It asks for no redraw
    // itself.
    if (InviteDialogState* d = invite_dialog_for(view, dialog_id, server_id)) d->invite = std::move(invite);
}

void open_invite_dialog(AppView& view, std::int64_t server_id) {
    if (!view.servers.find_server(server_id)) return;
    InviteDialogState state;
    state.server_id = server_id;
    // Opened before the steps start, because they take the dialog's id; the other way round, the
    // result would not find this dialog.
    open_dialog(view, dialog::InvitePeople{std::move(state)},
                DialogInputSetup{.search_placeholder = "Поиск друзей"});
    start_invite_steps(view, InviteJob{.use = InviteUse::Show, .server_id = server_id});
    view.notify();
}

void create_invite_link(AppView& view) {
    InviteDialogState* d = open_invite_state(view);
    // While busy is set, further clicks do nothing; invite_got and invite_failed clear it.
    if (!d || d->busy) return;
    d->busy = true;
    view.notify();
    // Passing the settings, even unchanged ones, makes the steps skip both the cache and the
    // look-up, so this makes a new link rather than showing the old one.
    start_invite_steps(
        view, InviteJob{.use = InviteUse::Renew, .server_id = d->server_id, .settings = d->settings});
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
    if (!write_clipboard_text(link)) {
        view.set_status_text(kClipboardFailedText);
        view.notify();
        return;
    }
    // Set only after the clipboard took the text, so a failed copy is not marked as copied.
    d->copied_at = view.now();
    view.keep_side_task(redraw_after(view.weak_from_this(), kCopiedRedraw));
    view.notify();
}

void load_server_invites(AppView& view, std::int64_t server_id) {
    auto& editor = view.servers.editor;
    // invites_loading lets one request run at a time; both outcomes below clear it.
    if (!editor || !editor->shows_server(server_id) || editor->invites_loading) return;
    editor->invites_loading = true;
    // Only the editor's page of this server waits for the list.
    auto page_open = [server_id](const AppView& v) {
        auto& e = v.servers.editor;
        return e && e->shows_server(server_id);
    };
    run_rest(view, io::get(view.session.api, invites_path(server_id)),
             {.ok =
                  [](AppView& v, const Json& reply) {
                      // The editor is used here without a test, as it is in the failure branch:
                      // both rely on page_open, given as wanted, having held just before.
                      auto& e = v.servers.editor;
                      e->invites_loading = false;
                      std::vector<Json> list = invites_of(reply);
                      sort_newest_first(list);
                      // Only a real boolean true counts; a missing or different value gives false.
                      const Json& all = field(reply, "all");
                      e->invite_list = InviteListState{InviteListState::Phase::Loaded,
                                                       {},
                                                       std::move(list),
                                                       all.is_boolean() && all.get<bool>()};
                      v.notify();
                  },
              .failed =
                  [](AppView& v, const ApiError& error) {
                      auto& e = v.servers.editor;
                      e->invites_loading = false;
                      // A failed reload replaces the list loaded before with an empty one and the
                      // error's text.
                      e->invite_list =
                          InviteListState{InviteListState::Phase::Failed, error.user_text(), {}, false};
                      v.notify();
                  },
              .wanted = page_open});
}

void revoke_invite(AppView& view, const std::string& code, std::int64_t server_id) {
    // The code becomes part of the path, so it is encoded first.
    run_rest(view,
             io::send(view.session.api, HttpMethod::Delete, "/invites/" + form_encode(code), Json::object()),
             {.failed_text = "", .ok = [code, server_id](AppView& v, const Json&) {
                  // Matches by code, the one thing known of the revoked invite. An entry whose
                  // code is not a string never matches.
                  auto same = [&](const Json& inv) {
                      const Json& c = field(inv, "code");
                      return c.is_string() && c.get_ref<const std::string&>() == code;
                  };
                  if (auto& e = v.servers.editor; e && e->shows_server(server_id) &&
                                                  e->invite_list.phase == InviteListState::Phase::Loaded)
                      std::erase_if(e->invite_list.invites, same);
                  // Without this, the next invite dialog could take the revoked link from the
                  // cache and offer it again. A cached invite with another code stays.
                  if (auto it = v.servers.invite_cache.find(server_id);
                      it != v.servers.invite_cache.end() && same(it->second))
                      v.servers.invite_cache.erase(it);
                  v.set_status_text("Приглашение отозвано");
              }});
}

void invite_friend(AppView& view, const std::string& friend_tid, std::int64_t server_id) {
    InviteDialogState* d = open_invite_state(view);
    // Guards against a second click, both while the link is on its way and after it was sent.
    if (!d || d->sending.contains(friend_tid) || d->sent.contains(friend_tid)) return;
    d->sending.insert(friend_tid);
    view.notify();
    // No settings are passed, so friends can share a link: the first send may create and cache an
    // invite, and the second takes it from the cache while it is still reusable.
    start_invite_steps(
        view, InviteJob{.use = InviteUse::SendToFriend, .server_id = server_id, .friend_tid = friend_tid});
}

}  // namespace tamvex

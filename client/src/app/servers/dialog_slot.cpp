// The server dialog slot: opening and closing it, its inputs, submission and the creation replies,
// joining by invite, confirmations and read marks.
#include "actions/message_send.h"
#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/event_read.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/social/names.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "net/address.h"
#include "records/permissions.h"
#include "records/user.h"
#include "srv/invites.h"
#include "srv/read_marks.h"
#include "srv/sidebar_prefs.h"
#include "tfw/input.h"
#include "util/bidi.h"
#include "util/run_mode.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tamvex {

namespace {

using event_read::field;

using namespace std::chrono_literals;

// Length of the pause before a typed code is looked up. `set_join_code` restarts it for each new
// code, so a request goes out only once the input has held one code for 280 ms.
constexpr auto kJoinLookupPause = 280ms;
// Age up to which a preview is reused by an unforced fetch. The test is strict, so an entry
// exactly 60 s old still counts as fresh.
constexpr auto kPreviewFresh = 60s;

// The open dialog's data when it is of kind `K`, null when no dialog is open or it is of another
// kind. The pointer leads into the dialog itself, so don't hold it across a call that opens or
// closes one.
template <class K>
K* open_kind(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    return d ? std::get_if<K>(&d->kind) : nullptr;
}

// The dialog a reply belongs to, when it is still open.
ServerDialog* dialog_if(AppView& view, std::uint64_t dialog_id) {
    // With no dialog open the id is 0. A `dialog_id` of 0 would then match, but
    // `open_server_dialog` still gives null.
    return server_dialog_id(view) == dialog_id ? open_server_dialog(view) : nullptr;
}

// Whatever floats over the window gives way to the dialog: it would stand over it, or take the
// keys meant for its input.
void close_transient_layers(AppView& view) {
    // The profile card is kept in the social state and not in the layer stack, so it is reset
    // separately.
    LayerStack& layers = view.layers;
    drop_context_menu(layers);
    close_layer<MessageMenu>(layers);
    close_layer<QuickReactions>(layers);
    close_layer<ImageMenu>(layers);
    close_layer<StatusPopup>(layers);
    close_layer<Prompt>(layers);
    view.social.profile_card.reset();
}

// Built by `invite_link_of` like a real link, so the join input's placeholder has the form a user
// would paste.
std::string example_link(const AppView& view) {
    return invite_link_of(view, "Rvbqgon");
}

}  // namespace

// One input serves every dialog kind: it is made on first use and kept in the servers state, so
// text from an earlier dialog stays in it until a setup sets a value. The handlers hold `view` by
// reference, which works because the input belongs to that view.
tfw::TextInput& dialog_input(AppView& view) {
    auto& input = view.servers.dialog_input;
    if (input) return *input;
    input = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    // The validator gets the holder of the limit, not a number: `apply_dialog_input_setup` later
    // writes each dialog's limit through it without installing another validator.
    input->set_validator(text_length_validator(view.servers.dialog_input_limit));
    // The OK buttons follow the text, so every change draws a frame.
    input->on_change([&view](const std::string&) {
        // Does nothing unless the join dialog is open, so the shared handler needs no check of the
        // kind here.
        on_join_input_changed(view);
        view.notify();
    });
    // Enter takes the same path as the OK button. The busy flag and the empty-name rules are
    // checked inside `submit_server_dialog`.
    input->on_enter([&view](tfw::EnterEvent&) { submit_server_dialog(view); });
    return *input;
}

tfw::TextInput& dialog_search_input(AppView& view) {
    auto& input = view.servers.dialog_search;
    if (!input) {
        input = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
        // The search text is only read when drawing, so a change needs no more than a new frame.
        input->on_change([&view](const std::string&) { view.notify(); });
    }
    return *input;
}

ServerDialog* open_server_dialog(AppView& view) {
    return find_layer<ServerDialog>(view.layers);
}

// The setup is only stored with the dialog here; `apply_dialog_input_setup` carries it out later.
// The last field is the busy flag, which starts false.
void open_dialog(AppView& view, DialogKind kind, std::optional<DialogInputSetup> setup) {
    close_transient_layers(view);
    // A pause still running for an earlier join dialog ends here, so it can't start a look-up for
    // the new one.
    view.servers.join_lookup.reset();
    open_layer(view.layers, ServerDialog{std::move(kind), std::move(setup), false});
    view.notify();
}

// References into the dialog are invalid after this call. Callers copy out what they still need
// first, as `submit_join` does with its code.
void drop_dialog(AppView& view) {
    view.servers.join_lookup.reset();
    close_layer<ServerDialog>(view.layers);
    view.notify();
}

bool server_dialog_target_gone(const AppView& view, const ServerDialog& d) {
    const ServersState& servers = view.servers;
    auto server_gone = [&](std::int64_t id) { return servers.find_server(id) == nullptr; };
    // Dialogs for adding, creating or joining a server fall through to false: they are about no
    // existing record, so nothing of theirs can vanish.
    return std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, dialog::CreateChannel> || std::is_same_v<K, dialog::CreateCategory>)
                return server_gone(kind.server_id);
            else if constexpr (std::is_same_v<K, dialog::InvitePeople>)
                return server_gone(kind.state.server_id);
            else if constexpr (std::is_same_v<K, dialog::ChannelTopic>)
                return servers.find_channel(kind.channel_id).channel == nullptr;
            else if constexpr (std::is_same_v<K, dialog::MemberRoles>) {
                // A missing server counts as a missing member: with the server gone there is no
                // list to look in, so that is tested first.
                const Server* s = servers.find_server(kind.server_id);
                return !s || std::ranges::none_of(s->members, [&](const Member& m) { return m.tid.view() == kind.member; });
            } else if constexpr (std::is_same_v<K, dialog::AddRoleMembers>) {
                const Server* s = servers.find_server(kind.server_id);
                return !s || std::ranges::none_of(s->roles, [&](const Role& r) { return r.id == kind.role_id; });
            } else
                return false;
        },
        d.kind);
}

// The user's way of closing: refused while a request is under way, so the dialog stays to show its
// outcome. Replies use `drop_dialog`, which ignores the flag.
void close_dialog(AppView& view) {
    if (ServerDialog* d = open_server_dialog(view); d && d->busy) return;
    drop_dialog(view);
}

void open_add_server_dialog(AppView& view) {
    open_dialog(view, dialog::AddServer{}, std::nullopt);
}

void toggle_add_server_dialog(AppView& view, bool open) {
    if (!open) return close_dialog(view);
    // Opening is refused over a busy dialog too, since it would take the slot from a request still
    // waiting for its answer.
    if (ServerDialog* d = open_server_dialog(view); d && d->busy) return;
    open_add_server_dialog(view);
}

// The login stands in when the display name is empty or only spaces. The outer trim removes what
// the display name leaves at the end: "abc " gives "Сервер abc".
std::string default_server_name(const AppView& view) {
    const UserBrief& me = view.session.me;
    const std::string display = trim_unicode_space(me.display);
    return trim_unicode_space("Сервер " + (display.empty() ? me.login : me.display));
}

void open_create_server_dialog(AppView& view) {
    // The placeholder is the very name `submit_server_dialog` sends when the input is left empty,
    // so the user sees it beforehand. The empty value clears text left by an earlier dialog.
    open_dialog(view, dialog::CreateServer{},
                DialogInputSetup{.max_chars = 64, .value = "", .placeholder = default_server_name(view), .focus_main = true});
}

// Without a code the join dialog opens empty; with one, the input is filled with the full link
// made from it.
void parse_invite_link(AppView& view, std::optional<std::string> code) {
    const std::string link = code ? invite_link_of(view, *code) : std::string();
    open_dialog(view, dialog::JoinServer{},
                DialogInputSetup{.max_chars = 300, .value = link, .placeholder = example_link(view), .focus_main = true});
    // The input gets its text only when the setup is applied, so the code is handed over now and
    // its look-up pause starts at once. If setting the text later reports a change,
    // `set_join_code` finds the same code and leaves the pause running.
    if (code) set_join_code(view, link);
}

void on_join_input_changed(AppView& view) {
    // The input is shared, so text typed in other dialogs, such as a channel name, must not be
    // read as an invite.
    if (!open_kind<dialog::JoinServer>(view)) return;
    set_join_code(view, dialog_input(view).value());
}

// Tries in turn the category of the current channel, the first category holding a channel of the
// kind, then the first category of all. With text channels in A (position 0) and voice channels in
// B (position 1), "voice" gives B; with no voice channel anywhere it gives A.
std::optional<std::int64_t> default_category_for_kind(const AppView& view, std::int64_t server_id,
                                                      std::string_view kind) {
    const Server* s = view.servers.find_server(server_id);
    if (!s || s->categories.empty()) return std::nullopt;
    // Anything other than "voice" is treated as text, as in `open_create_channel_dialog`.
    const std::string_view want = kind == "voice" ? "voice" : "text";
    if (view.servers.current_channel) {
        // Only this server's channels are searched, so a current channel of another server has no
        // say in the choice.
        auto it = std::ranges::find_if(s->channels, [&](const Channel& c) { return c.id == *view.servers.current_channel; });
        if (it != s->channels.end() && it->kind == want && it->parent_id) return it->parent_id;
    }
    std::vector<const Channel*> cats;
    for (const Channel& c : s->categories) cats.push_back(&c);
    // The id settles equal positions, so the result doesn't depend on the order in which the
    // categories are stored.
    std::ranges::stable_sort(cats, [](const Channel* a, const Channel* b) {
        return a->position != b->position ? a->position < b->position : a->id < b->id;
    });
    for (const Channel* cat : cats)
        if (std::ranges::any_of(s->channels, [&](const Channel& c) { return c.parent_id == cat->id && c.kind == want; }))
            return cat->id;
    // A first element exists here: a server without categories has already returned above.
    return cats.front()->id;
}

void open_create_channel_dialog(AppView& view, std::int64_t server_id, std::string_view kind,
                                std::optional<std::optional<std::int64_t>> category) {
    if (!view.servers.find_server(server_id)) return;
    const std::string k = kind == "voice" ? "voice" : "text";
    // The last field, `category_fixed`, records whether the caller named a category. An outer
    // value holding none means "no category" on purpose and is kept, while a missing outer value
    // lets the default follow the kind.
    dialog::CreateChannel d{std::nullopt, k, server_id, category.has_value()};
    d.parent = category ? *category : default_category_for_kind(view, server_id, k);
    open_dialog(view, std::move(d),
                DialogInputSetup{.max_chars = 32,
                                 .value = "",
                                 .placeholder = k == "voice" ? "Общий голос" : "новый-канал",
                                 .focus_main = true});
}

void open_create_category_dialog(AppView& view, std::int64_t server_id) {
    if (!view.servers.find_server(server_id)) return;
    open_dialog(view, dialog::CreateCategory{server_id},
                DialogInputSetup{.max_chars = 32, .value = "", .placeholder = "Новая категория", .focus_main = true});
}

void open_channel_topic_dialog(AppView& view, std::int64_t channel_id) {
    if (!view.servers.find_channel(channel_id).channel) return;
    open_dialog(view, dialog::ChannelTopic{channel_id}, std::nullopt);
}

void open_member_roles_dialog(AppView& view, std::int64_t server_id, const std::string& tid) {
    const Server* s = view.servers.find_server(server_id);
    // The same conditions as in `server_dialog_target_gone`, so a dialog doesn't open on a member
    // who is already gone.
    if (!s || std::ranges::none_of(s->members, [&](const Member& m) { return m.tid.view() == tid; })) return;
    open_dialog(view, dialog::MemberRoles{tid, server_id}, std::nullopt);
}

void open_role_add_members_dialog(AppView& view, std::int64_t server_id, std::int64_t role_id) {
    const Server* s = view.servers.find_server(server_id);
    if (!s || std::ranges::none_of(s->roles, [&](const Role& r) { return r.id == role_id; })) return;
    // Only the search input is set up; the main input keeps its text, limit and placeholder.
    open_dialog(view, dialog::AddRoleMembers{{}, server_id, role_id},
                DialogInputSetup{.search_placeholder = "Найти участника", .focus_search = true});
}

// Changes the kind while the dialog stays open. A category the caller or the user has chosen
// survives the switch; a default one is worked out again, as the new kind may belong elsewhere.
void set_create_channel_kind(AppView& view, std::string_view kind) {
    ServerDialog* d = open_server_dialog(view);
    auto* cc = d ? std::get_if<dialog::CreateChannel>(&d->kind) : nullptr;
    if (!cc) return;
    std::optional<std::optional<std::int64_t>> category;
    if (!cc->category_fixed) category = default_category_for_kind(view, cc->server_id, kind);
    if (cc->kind == kind) return;
    cc->kind = std::string(kind);
    if (category) cc->parent = *category;
    // Only the placeholder is given, so a name already typed, the length limit and the focus stay
    // as they are.
    d->input_setup = DialogInputSetup{.placeholder = kind == "voice" ? "Общий голос" : "новый-канал"};
    view.notify();
}

void pick_dialog_category(AppView& view, std::optional<std::int64_t> category) {
    if (auto* cc = open_kind<dialog::CreateChannel>(view)) {
        cc->parent = category;
        // From now on a change of kind leaves the category alone, also when the choice was "no
        // category".
        cc->category_fixed = true;
    }
    view.notify();
}

void pick_invite_lifetime(AppView& view, std::int64_t seconds) {
    // Only the dialog's settings change here; no invite is requested.
    if (auto* inv = open_kind<dialog::InvitePeople>(view)) inv->state.settings.max_age = seconds;
    view.notify();
}

void pick_invite_uses(AppView& view, std::int64_t count) {
    if (auto* inv = open_kind<dialog::InvitePeople>(view)) inv->state.settings.max_uses = count;
    view.notify();
}

// Submission and the creation replies.

namespace {

// A failed creation frees only the dialog that sent it.
void unbusy(AppView& view, std::uint64_t dialog_id) {
    // The text in the input is left as it was, so the user can submit again.
    if (ServerDialog* d = dialog_if(view, dialog_id)) d->busy = false;
}

// The state has to be applied first: it brings the new server into the local records, and both the
// server view and the invite dialog need it there. Without an id, or when the state lacks the
// server, only the refresh remains.
void apply_created_server_state(AppView& view, std::optional<std::int64_t> new_id, const Json& state,
                                std::uint64_t counts_copy) {
    apply_state_refresh(view, state, counts_copy);
    if (new_id && view.servers.find_server(*new_id)) {
        open_server_view(view, new_id);
        open_invite_dialog(view, *new_id);
    }
    view.notify();
}

// Takes just the id from the reply and fetches the whole state for the server itself, with its
// channels and roles.
void apply_server_created(AppView& view, std::uint64_t dialog_id, const Json& reply) {
    const std::optional<std::int64_t> new_id = json_i64(field(reply, "server_id"));
    if (dialog_if(view, dialog_id)) drop_dialog(view);
    // `count_changes` is copied as the request is made, not when the reply lands, so that
    // `apply_state_refresh` can tell whether counts changed in between.
    run_rest(view, io::get(view.session.api, "/state"),
             {.ok = [new_id, counts_copy = view.servers.count_changes](AppView& v, const Json& state) {
                 apply_created_server_state(v, new_id, state, counts_copy);
             }});
    view.notify();
}

void apply_channel_created(AppView& view, std::uint64_t dialog_id, std::int64_t server_id, bool category,
                           const Json& reply) {
    if (dialog_if(view, dialog_id)) drop_dialog(view);
    auto ch = channel_from_json(field(reply, "channel"));
    // A channel deleted before its creation was answered is listed in `channels_gone`; adding it
    // from this late reply would bring it back.
    if (!ch || ch->id == 0 || view.servers.channels_gone.contains(ch->id)) return view.notify();
    // A reply that leaves out the server gets the one the request was sent to.
    if (ch->server_id == 0) ch->server_id = server_id;
    Server* s = view.servers.find_server(server_id);
    if (s) {
        auto& list = category ? s->categories : s->channels;
        // An event may have added the channel before this reply, so the id is checked to keep it
        // from being listed twice.
        if (std::ranges::none_of(list, [&](const Channel& c) { return c.id == ch->id; })) list.push_back(*ch);
    }
    if (!category) {
        // A new channel inside a collapsed category would be hidden, so the category is expanded
        // and that is saved as a preference.
        if (ch->parent_id && is_category_collapsed(view.prefs.prefs, *ch->parent_id)) {
            set_category_collapsed(view.prefs.prefs, *ch->parent_id, CollapseMode::Expand);
            queue_pref_save(view, pref::kCollapsed);
        }
        // A text channel opens only if the user is still on that server; someone who moved on
        // while waiting isn't pulled back.
        if (ch->kind == "text" && view.servers.current_server == server_id && s) open_channel(view, ch->id);
    }
    view.notify();
}

// Joins only with a preview that says the invite is valid. Enter pressed during the look-up pause
// does nothing, because `lookup_started` is still false.
void submit_join(AppView& view, ServerDialog& d, dialog::JoinServer& join) {
    if (join.code.empty() || !join.lookup_started) return;
    // A copy, since `join` lives in the dialog and goes away with it.
    const std::string code = join.code;
    InvitePreview p = fetch_invite_preview(view, code, false);
    // Still loading, or failed: there is nothing to join on yet. An invite older than the fresh
    // time is still returned here while its renewal is under way, so it can be used.
    if (!p.invite) return;
    const Json& inv = *p.invite;
    const Json& valid = field(inv, "valid");
    if (!valid.is_boolean() || !valid.get<bool>() || !field(inv, "server").is_object()) return;
    const Json& member = field(inv, "member");
    // Already a member: no request is sent. The dialog closes and, if the server is in the local
    // records, its view opens. `inv` refers to the local copy `p`, so it doesn't depend on the
    // dialog.
    if (member.is_boolean() && member.get<bool>()) {
        const auto id = json_i64(field(field(inv, "server"), "id"));
        drop_dialog(view);
        if (id && view.servers.find_server(*id)) open_server_view(view, id);
        view.notify();
        return;
    }
    // The dialog may be gone once join_by_invite has run: the flag goes first.
    d.busy = true;
    join_by_invite(view, code);
    view.notify();
}

}  // namespace

// Handles the join and the three creation dialogs; other kinds have nothing to submit here. The
// busy flag makes a second Enter or click during a request do nothing.
void submit_server_dialog(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    if (!d || d->busy) return;
    if (auto* join = std::get_if<dialog::JoinServer>(&d->kind)) return submit_join(view, *d, *join);
    const bool server = std::holds_alternative<dialog::CreateServer>(d->kind);
    auto* cc = std::get_if<dialog::CreateChannel>(&d->kind);
    auto* cat = std::get_if<dialog::CreateCategory>(&d->kind);
    if (!server && !cc && !cat) return;
    std::string name = trim_unicode_space(dialog_input(view).value());
    // Only a server has a default name. A channel or category with an empty or blank name isn't
    // sent, and the dialog stays open.
    if (name.empty()) {
        if (!server) return;
        name = default_server_name(view);
    }
    d->busy = true;
    view.notify();
    // The replies carry this id and not a pointer, so they can tell whether the dialog open at
    // that time is the one that sent them.
    const std::uint64_t id = server_dialog_id(view);
    // The creation's reply lands even when its dialog was closed meanwhile: the server or channel
    // exists; only the dialog that sent it is freed on a failure.
    auto unbusy_it = [id](AppView& v, const ApiError&) { unbusy(v, id); };
    if (server) {
        run_rest(view, io::send(view.session.api, HttpMethod::Post, "/servers", Json{{"name", name}}),
                 {.failed_text = "",
                  .ok = [id](AppView& v, const Json& reply) { apply_server_created(v, id, reply); },
                  .failed = unbusy_it});
        return;
    }
    const std::int64_t sid = cc ? cc->server_id : cat->server_id;
    Json body{{"name", name}};
    if (cc) {
        body["kind"] = cc->kind;
        // No category is sent as an explicit null, not left out.
        body["parent_id"] = cc->parent ? Json(*cc->parent) : Json(nullptr);
    } else {
        // Categories are created through the same channels endpoint, told apart by their kind, and
        // carry no `parent_id`.
        body["kind"] = "category";
    }
    // The server id and the category flag are copied into the handler now: `cc` and `cat` point
    // into a dialog that may be closed when the reply comes.
    run_rest(
        view,
        io::send(view.session.api, HttpMethod::Post, "/servers/" + std::to_string(sid) + "/channels",
                 std::move(body)),
        {.failed_text = "",
         .ok = [id, sid, category = cat != nullptr](
                   AppView& v, const Json& reply) { apply_channel_created(v, id, sid, category, reply); },
         .failed = unbusy_it});
}

// Invite previews, the join look-up and joining.

namespace {

// Both arguments are taken by value because they must outlive the pause. The view is held weakly:
// it owns this task, and a strong pointer inside it would keep the view alive.
UiTask join_lookup_task(std::weak_ptr<AppView> weak, std::string code) {
    co_await sleep_for(kJoinLookupPause);
    auto view = weak.lock();
    if (!view) co_return;
    auto* join = open_kind<dialog::JoinServer>(*view);
    // After the pause the dialog may be closed, of another kind, or hold another code; the look-up
    // is then no longer wanted.
    if (!join || join->code != code) co_return;
    // From here on `submit_join` accepts the code. The fetch below is forced, so a cached answer
    // doesn't stand in for a new one.
    join->lookup_started = true;
    (void)fetch_invite_preview(*view, code, true);
    view->notify();
}

// Joins, then fetches the state so the new server is known locally, then shows it. The view is
// locked anew after each wait and not held across it, since it may be gone by then.
UiTask join_task(CommandTie tie, ApiClient api, std::string code) {
    auto join_call = io::send(api, HttpMethod::Post, "/invites/" + percent_encode(code) + "/join", Json::object());
    auto joined = co_await std::move(join_call);
    std::optional<ApiResult> state;
    std::uint64_t counts_copy = 0;
    if (joined && joined->has_value()) {
        // The count is read just before the state is asked for, so that changes arriving during
        // the request can be told from older ones.
        if (auto view = tie.lock())
            counts_copy = view->servers.count_changes;
        else
            co_return;
        auto state_call = io::get(api, "/state");
        state = co_await std::move(state_call);
    }
    auto view = tie.lock();
    if (!view) co_return;
    // Removed only after both requests, so `join_by_invite` refuses the same code until the new
    // state is in or the join has failed.
    view->servers.joining_invites.erase(code);
    const bool ok = joined && joined->has_value();
    if (ServerDialog* d = open_server_dialog(*view); d && std::holds_alternative<dialog::JoinServer>(d->kind)) {
        if (ok)
            drop_dialog(*view);
        else
            d->busy = false;
    }
    // No result at all means there is no error text to show either; the busy flag and the joining
    // mark have already been undone above.
    if (!joined) {
        view->notify();
        co_return;
    }
    if (!ok) {
        // When `report_failure` returns true, the error's own text isn't set as the status.
        if (report_failure(*view, joined->error(), {})) co_return;
        view->set_status_string(joined->error().user_text());
        co_return;
    }
    // A failed state request doesn't undo the join: the server may then be missing from the
    // records, and the general welcome text below is used.
    if (state && state->has_value()) (void)apply_state_response(*view, **state, 0, 0, 0, counts_copy);
    std::string name;
    bool found = false;
    const Json& sid = field(**joined, "server_id");
    if (sid.is_number_integer()) {
        if (const Server* s = view->servers.find_server(json_i64(sid).value_or(0))) {
            name = s->name;
            found = true;
            open_server_view(*view, s->id);
        }
    }
    play_ui_sound(*view, "open");
    // The name is isolated so that one written right to left doesn't disturb the order of the text
    // around it.
    view->set_status_string(found ? "Добро пожаловать на «" + isolated(name) + "»!"
                                  : std::string("Готово — ты на сервере"));
    (void)fetch_invite_preview(*view, code, true);
    view->notify();
}

}  // namespace

// Returns at once with what the cache holds and, when needed, starts a request whose answer
// arrives through `apply_invite_preview`. An entry that is loading starts no second request, even
// when forced.
InvitePreview fetch_invite_preview(AppView& view, const std::string& code, bool force) {
    auto& cache = view.servers.invite_previews;
    auto it = cache.find(code);
    const Instant now = view.now();
    bool start = false;
    if (it == cache.end()) {
        // The entry is made before the request, as `apply_invite_preview` stores an answer only in
        // an existing entry.
        it = cache.emplace(code, InvitePreviewEntry{std::nullopt, std::nullopt, now, false}).first;
        start = true;
    } else if (!it->second.loading && (force || now - it->second.fetched_at > kPreviewFresh)) {
        start = true;
    }
    if (start) {
        it->second.loading = true;
        run_rest(view, io::get(view.session.api, "/invites/" + percent_encode(code)),
                 {.ok = [code](AppView& v, const Json& reply) { apply_invite_preview(v, reply, code); },
                  .failed = [code](AppView& v,
                                   const ApiError& e) { apply_invite_preview(v, std::unexpected(e), code); },
                  .entry_only = true});
    }
    const InvitePreviewEntry& e = it->second;
    // Loading is reported only when there is nothing to show. An invite fetched 61 s ago is
    // returned as it is, not as loading, while its renewal runs.
    return InvitePreview{e.error, e.invite, e.loading && !e.error && !e.invite};
}

// An answer clears the other half of the entry: an invite removes the old error and an error
// removes the old invite.
void apply_invite_preview(AppView& view, const ApiResult& result, const std::string& code) {
    auto it = view.servers.invite_previews.find(code);
    if (it != view.servers.invite_previews.end()) {
        InvitePreviewEntry& e = it->second;
        e.loading = false;
        // Set on failure as well, so an error is also kept for the fresh time before an unforced
        // fetch asks again.
        e.fetched_at = view.now();
        if (result.has_value()) {
            const Json& inv = field(*result, "invite");
            // A successful reply without an invite object leaves neither invite nor error, and
            // `submit_join` then does nothing.
            e.invite = inv.is_object() ? std::optional<Json>(inv) : std::nullopt;
            e.error.reset();
        } else {
            const ApiError& err = result.error();
            e.invite.reset();
            // Only a 404 from the server itself means the invite doesn't exist; other failures
            // keep their own text.
            e.error = err.is_server_error() && err.status == 404 ? std::string("Приглашение не найдено")
                                                                 : err.user_text();
        }
    }
    view.notify();
}

void join_by_invite(AppView& view, const std::string& code) {
    // The set is the guard against joining twice: inserting a code already there fails, and the
    // call ends. `join_task` takes the code out again.
    if (!view.servers.joining_invites.insert(code).second) return;
    view.notify();
    run_steps(view, join_task(CommandTie(view), view.session.api, code));
}

// Takes a link or other input text and keeps the code found in it. A code under four characters
// counts as none, so no request is made while the user has typed only its start.
void set_join_code(AppView& view, std::string_view text) {
    std::string code = invite_code_from_link(text);
    if (code.size() < 4) code.clear();
    auto* join = open_kind<dialog::JoinServer>(view);
    if (!join) return;
    // The same code again keeps its running pause or its finished look-up, so an edit that doesn't
    // alter the code doesn't start over.
    if (code == join->code && (join->lookup_started || !code.empty())) return;
    join->code = code;
    // Blocks `submit_join` until the new code has had its own look-up.
    join->lookup_started = false;
    // Drops the pause of the previous code. If the code changes again after 100 ms, one request
    // goes out, 280 ms after the second change.
    view.servers.join_lookup.reset();
    if (!code.empty()) view.servers.join_lookup = join_lookup_task(view.weak_from_this(), code);
    view.notify();
}

// Confirmations, removals and read marks.

namespace {

// The condition under which a confirmation about a server still makes sense. It holds the id and
// looks the server up each time, since the record may be gone or moved while the question is open.
std::function<bool(const AppView&)> server_there(std::int64_t server_id) {
    return [server_id](const AppView& v) { return v.servers.find_server(server_id) != nullptr; };
}

}  // namespace

void confirm_leave_server(AppView& view, std::int64_t server_id) {
    const Server* s = view.servers.find_server(server_id);
    if (!s) return;
    open_confirmation(
        view, "Покинуть сервер",
        "Покинуть «" + isolated(s->name) + "»? Вернуться можно будет только по новому приглашению.",
        "Покинуть", [server_id](AppView& v) { leave_server(v, server_id); }, server_there(server_id));
}

void confirm_delete_server(AppView& view, std::int64_t server_id) {
    const Server* s = view.servers.find_server(server_id);
    if (!s) return;
    // Someone who isn't the owner is asked about leaving instead, so a delete request isn't
    // offered to them.
    if (!is_owner(*s, view.session.me.tid, view.session.me.tid))
        return confirm_leave_server(view, server_id);
    open_confirmation(
        view, "Удалить сервер",
        "Сервер «" + isolated(s->name) + "» будет удалён со всеми каналами и сообщениями. Это не отменить.",
        "Удалить сервер", [server_id](AppView& v) { delete_server(v, server_id); }, server_there(server_id));
}

// Looks through channels and categories of all servers, as the caller passes only an id. The
// record found serves just to word the question; the action and its condition keep the id and the
// category flag.
void confirm_delete_channel(AppView& view, std::int64_t channel_id) {
    const Channel* hit = nullptr;
    for (const Server& s : view.servers.servers) {
        for (const auto* list : {&s.channels, &s.categories}) {
            auto it = std::ranges::find_if(*list, [&](const Channel& c) { return c.id == channel_id; });
            if (it != list->end()) {
                hit = &*it;
                break;
            }
        }
        if (hit) break;
    }
    if (!hit) return;
    const bool category = hit->kind == "category";
    std::string title = category ? "Удалить категорию" : "Удалить канал";
    // The wording follows the kind: a voice channel has no "#" and no mention of messages, a text
    // channel has both, and a category's text says that its channels remain.
    std::string text = category ? "Категория «" + isolated(hit->name) +
                                      "» будет удалена. Её каналы останутся — переедут наверх, вне категорий."
                                : "Канал " + std::string(hit->kind == "voice" ? "" : "#") +
                                      isolated(hit->name) + " будет удалён навсегда" +
                                      (hit->kind == "text" ? " вместе со всей перепиской" : "") +
                                      ". Это не отменить.";
    open_confirmation(
        view, std::move(title), std::move(text), "Удалить",
        [channel_id, category](AppView& v) { delete_channel(v, channel_id, category); },
        [channel_id, category](const AppView& v) {
            // Channels are checked through `find_channel`; a category is searched for in each
            // server's own category list.
            if (!category) return v.servers.find_channel(channel_id).channel != nullptr;
            return std::ranges::any_of(v.servers.servers, [&](const Server& s) {
                return std::ranges::any_of(s.categories,
                                           [&](const Channel& c) { return c.id == channel_id; });
            });
        });
}

void confirm_kick_member(AppView& view, std::int64_t server_id, const std::string& tid) {
    const Server* s = view.servers.find_server(server_id);
    if (!s) return;
    auto m = std::ranges::find_if(s->members, [&](const Member& x) { return x.tid.view() == tid; });
    if (m == s->members.end()) return;
    // The label takes friend aliases into account, so the question names the member as the user
    // knows them.
    const std::string label = user_label(view.social.friend_aliases, *m);
    open_confirmation(
        view, "Исключить участника",
        "Исключить " + isolated(label) + " с сервера «" + isolated(s->name) +
            "»? Вернуться можно по приглашению.",
        "Исключить", [tid, server_id](AppView& v) { kick_member(v, tid, server_id); },
        [tid, server_id](const AppView& v) {
            // The member is looked up again as well as the server, since they may leave while the
            // question is open.
            const Server* s = v.servers.find_server(server_id);
            return s && std::ranges::any_of(s->members, [&](const Member& x) { return x.tid.view() == tid; });
        });
}

void accept_confirmation(AppView& view) { confirm_pending_action(view); }

// Returns how many channels were marked. Unknown ids, channels that aren't text and those with
// nothing unread are skipped: for three text channels with counts 5, 0 and no entry, the result is
// 1.
std::size_t mark_channels_read(AppView& view, std::vector<std::int64_t> channel_ids) {
    if (view.servers.servers.empty()) return 0;
    std::size_t marked = 0;
    for (std::int64_t id : channel_ids) {
        const Channel* ch = view.servers.find_channel(id).channel;
        auto count = view.servers.unread.find(id);
        if (!ch || ch->kind != "text" || count == view.servers.unread.end() || count->second == 0) continue;
        mark_channel_read(view, id);
        ++marked;
    }
    // One redraw request for the whole batch, and none when nothing changed.
    if (marked > 0) view.notify();
    return marked;
}

void apply_dialog_input_setup(AppView& view) {
    ServerDialog* d = open_server_dialog(view);
    if (!d || !d->input_setup) return;
    DialogInputSetup setup = std::move(*d->input_setup);
    // Cleared before the inputs are touched, so the setup runs once and later frames don't
    // overwrite what the user types. Fields that are absent leave the input as it was.
    d->input_setup.reset();
    tfw::TextInput& main = dialog_input(view);
    // The limit goes first because the value is set under it: a long invite link has to fit 300
    // characters even if the last dialog allowed 32.
    if (setup.max_chars) *view.servers.dialog_input_limit = *setup.max_chars;
    if (setup.placeholder) main.set_placeholder(*setup.placeholder);
    if (setup.value) main.set_value(*setup.value);
    if (setup.focus_main) {
        main.focus();
        // Selected so that typing replaces a prefilled link at once.
        main.select_all();
    }
    if (setup.search_placeholder) {
        tfw::TextInput& search = dialog_search_input(view);
        search.set_placeholder(*setup.search_placeholder);
        // The search input is shared as well, so an earlier dialog's search text is cleared.
        search.set_value("");
        if (setup.focus_search) search.focus();
    }
}

}  // namespace tamvex

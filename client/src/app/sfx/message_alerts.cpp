// What a new message may sound or flash: the channel mutes, the do-not-disturb exceptions and the
// taskbar button.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "lists/collectors.h"
#include "srv/channel_groups.h"
#include "srv/mutes.h"
#include "srv/sidebar_prefs.h"
#include "util/bidi.h"
#include "util/run_mode.h"

#include <algorithm>

namespace tamvex {

namespace {}  // namespace

// The mutes are checked against both the channel and the server it was found on, because a muted
// parent silences the channel too. Without a stored mutes object, or with an id that no server in
// the state has, the channel counts as not muted.
bool is_channel_muted(const AppView& view, std::int64_t channel_id) {
    const Json* mutes = read(view.prefs.prefs, pref::kMutes);
    if (!mutes || !mutes->is_object()) return false;
    const ServerChannel f = view.servers.find_channel(channel_id);
    return f.channel && channel_or_parent_muted(*mutes, system_now_ms(), *f.server, *f.channel);
}

// Ids are compared as text, so a stored number 42 and a stored string "42" both match the tid
// "42". Entries of other kinds match nothing.
bool is_dnd_bypassed(const AppView& view, std::string_view tid) {
    if (tid.empty()) return false;
    const Json* list = read(view.prefs.prefs, pref::kDndBypass);
    if (!list || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Json& v) {
        if (v.is_string()) return v.get_ref<const std::string&>() == tid;
        if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>()) == tid;
        return v.is_number_integer() && std::to_string(v.get<std::int64_t>()) == tid;
    });
}

void toggle_dnd_bypass(AppView& view, std::string tid, bool add, std::string_view name) {
    if (tid.empty()) return;
    const Json* stored = read(view.prefs.prefs, pref::kDndBypass);
    std::vector<std::string> ids = stored ? collect_json_strings(*stored) : std::vector<std::string>{};
    // The id is taken out first even when it is being added: it then stands in the list once, and
    // at the end as the newest.
    std::erase(ids, tid);
    if (add) ids.push_back(tid);
    constexpr std::size_t kKept = 50;
    // The oldest ids are at the front. With 51 ids the first one goes, so the id just added stays.
    if (ids.size() > kKept) ids.erase(ids.begin(), ids.end() - kKept);
    Json list = Json::array();
    for (std::string& id : ids) list.push_back(std::move(id));
    write_pref(view, pref::kDndBypass, std::move(list));
    const std::string who = name.empty() ? tid : std::string(name);
    view.set_status_string(isolated(who) + (add ? ": уведомления придут и в «Не беспокоить»"
                                                : ": в «Не беспокоить» — без уведомлений"));
    view.notify();
}

// The master switch is checked first and `force` does not override it. In "dnd" the exception list
// alone decides for a friend, ring or message; `force` skips that step and leaves the kind's own
// switch to decide.
bool notify_sound_allowed(const AppView& view, std::string_view kind, std::string_view tid, bool force) {
    if (!read(view.prefs.prefs, pref::kNotify, "master")) return false;
    if (!force && view.session.my_status == "dnd" && (kind == "friend" || kind == "ring" || kind == "msg"))
        return is_dnd_bypassed(view, tid);
    return read(view.prefs.prefs, pref::kNotify, kind);
}

void flash_taskbar_button(AppView& view) {
    if (background_mode()) return;
    if (view.env().flash_taskbar) view.env().flash_taskbar();
}

bool main_window_active(const AppView& view) {
    // An environment that cannot tell counts as having an active window.
    return !view.env().window_active || view.env().window_active();
}

}  // namespace tamvex

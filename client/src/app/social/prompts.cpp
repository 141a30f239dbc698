/*
 * Opens, submits and closes the prompt dialog, and builds and sends what it collects. An opener
 * fills a long-lived text input and puts a Prompt layer on the stack; submit_prompt then reads
 * that input and branches on the prompt's kind. For a status or a bug report it marks the prompt
 * busy and sends a request carrying the layer's id, and the reply uses that id to close the prompt
 * or make it usable again. A friend's name takes another path: the prompt closes first and the
 * save follows. The limit cell shared with the one-line input must be written before that input is
 * filled.
 */
#include "app/social/prompts.h"

#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/rest.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "records/read.h"
#include "tfw/input.h"
#include "update/update_check.h"
#include "util/text_limits.h"
#include "util/utf8.h"

#include <QSysInfo>
#include <QtGlobal>

#include <cstdio>
#include <ctime>

namespace tamvex {

using event_read::field;

namespace {

// The limit counts characters while resize takes bytes, so the offset is looked up first and a
// multi-byte Cyrillic letter is not split.
std::string cut_to(std::string text, std::size_t max_chars) {
    text.resize(utf8_offset_of(text, max_chars));
    return text;
}

// The prompt that sent a request, while it is still the one open: a reply to a prompt replaced since
// leaves the new one alone.
Prompt* same_prompt(AppView& view, std::uint64_t id) {
    return layer_is_open(view.layers, id) ? find_layer<Prompt>(view.layers) : nullptr;
}

// The watch starts before the request goes out, so a profile event that arrives ahead of the reply
// is noticed through `seen`. The reply then leaves the newer profile alone instead of overwriting
// it.
void send_status(AppView& view, std::uint64_t id, std::string status) {
    auto seen = watch_own_profile(view, std::nullopt, status);
    run_rest(view, io::send(view.session.api, HttpMethod::Put, "/profile", Json{{"custom_status", status}}),
             {.failed_text = "",
              .ok =
                  [id, status, seen](AppView& v, const Json& reply) {
                      UserBrief& me = v.session.me;
                      if (*seen) {
                          // The server's word of it came, and perhaps another device's change since.
                      } else if (const Json& p = field(reply, "profile"); p.is_object()) {
                          // A field that is missing or not a string empties the local value, so
                          // the own profile follows the reply and not what was typed.
                          const Json& d = field(p, "display");
                          const Json& c = field(p, "custom_status");
                          me.display = d.is_string() ? d.get<std::string>() : std::string();
                          me.custom_status = c.is_string() ? c.get<std::string>() : std::string();
                      } else {
                          // Without a profile object in the reply, the text that was sent stands
                          // in for it.
                          me.custom_status = status;
                      }
                      // Member records hold their own copy of the status, so the user's entry in
                      // each loaded server is brought in line with the profile.
                      for (Server& s : v.servers.servers)
                          for (Member& m : s.members)
                              if (m.tid.view() == me.tid) m.custom_status = me.custom_status;
                      if (same_prompt(v, id)) close_layer_id(v.layers, id);
                      v.set_status_text(status.empty() ? "Статус убран" : "Статус обновлён");
                      v.notify();
                  },
              .failed =
                  [id](AppView& v, const ApiError&) {
                      // Clearing busy lets the user submit again, with the text still in the
                      // input.
                      if (Prompt* p = same_prompt(v, id)) p->busy = false;
                      v.notify();
                  }});
}

// Works like send_status, with the id tying the reply to the prompt that sent it. A failure clears
// busy and leaves the typed report in its input for another try.
void send_bug_report(AppView& view, std::uint64_t id, Json report) {
    run_rest(view, io::send(view.session.api, HttpMethod::Post, "/bugreport", std::move(report)),
             {.failed_text = "Не отправилось: ",
              .ok =
                  [id](AppView& v, const Json&) {
                      if (same_prompt(v, id)) close_layer_id(v.layers, id);
                      v.set_status_text("Спасибо! Репорт отправлен");
                      v.notify();
                  },
              .failed =
                  [id](AppView& v, const ApiError&) {
                      if (Prompt* p = same_prompt(v, id)) p->busy = false;
                      v.notify();
                  }});
}

}  // namespace

// The input outlives single prompts and is reused by the next one. Its callbacks hold the view
// weakly because the view owns the input; a strong pointer there would keep the view alive through
// its own member.
tfw::TextInput& prompt_input(AppView& view) {
    auto& slot = view.social.prompt_input;
    if (slot) return *slot;
    slot = std::make_shared<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    std::weak_ptr<AppView> weak = view.weak_from_this();
    // The validator gets the shared cell, not its present number, so a limit written by a later
    // open_prompt applies without making the input anew.
    slot->set_validator(text_length_validator(view.social.prompt_limit));
    slot->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    slot->on_enter([weak](tfw::EnterEvent&) {
        if (auto v = weak.lock()) submit_prompt(*v, false);
    });
    return *slot;
}

// Unlike the one-line input it has no length validator and no Enter handler; submit_prompt checks
// the minimum length.
tfw::TextInput& bug_report_input(AppView& view) {
    auto& slot = view.social.bug_report_input;
    if (slot) return *slot;
    slot = std::make_shared<tfw::TextInput>(tfw::TextInput::Mode::MultiLine);
    slot->set_placeholder("Что ты делал, что пошло не так…");
    slot->set_lines(6, 12);
    std::weak_ptr<AppView> weak = view.weak_from_this();
    slot->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    return *slot;
}

void open_prompt(AppView& view, Prompt prompt, std::string_view hint, std::string_view initial,
                 std::size_t max_chars) {
    LayerStack& layers = view.layers;
    drop_context_menu(layers);
    close_layer<StatusPopup>(layers);
    close_layer<MessageMenu>(layers);
    *view.social.prompt_limit = max_chars;
    // The cell already holds this prompt's limit here, so its text is not measured against the
    // limit of the one before.
    tfw::TextInput& input = prompt_input(view);
    input.set_placeholder(hint);
    input.set_value(initial);
    input.select_all();
    input.focus();
    open_layer(layers, std::move(prompt));
    view.notify();
}

void open_status_prompt(AppView& view) {
    open_prompt(view, Prompt{CustomStatusPrompt{}}, "например: работаю · отошёл · играю в Dota",
                view.session.me.custom_status, kStatusMaxChars);
}

// Uses its own input and so bypasses open_prompt and the limit cell. The text is emptied at each
// opening, so a dismissed draft does not come back.
void open_bug_report_prompt(AppView& view) {
    drop_context_menu(view.layers);
    tfw::TextInput& input = bug_report_input(view);
    input.set_value("");
    input.focus();
    open_layer(view.layers, Prompt{BugReportPrompt{}});
    view.notify();
}

void close_prompt(AppView& view) {
    const Prompt* p = find_layer<Prompt>(view.layers);
    if (!p || p->busy) return;
    close_layer<Prompt>(view.layers);
    view.notify();
}

void submit_prompt(AppView& view, bool clear) {
    Prompt* p = find_layer<Prompt>(view.layers);
    if (!p || p->busy) return;
    // The reply may come after this prompt was replaced, so it carries the id and not the pointer
    // `p`.
    const std::uint64_t id = layer_id<Prompt>(view.layers);
    if (std::holds_alternative<CustomStatusPrompt>(p->kind)) {
        std::string status =
            clear ? std::string()
                  : cut_to(std::string(trim_ws(prompt_input(view).value())), *view.social.prompt_limit);
        p->busy = true;
        send_status(view, id, std::move(status));
    } else if (const auto* nick = std::get_if<FriendNickPrompt>(&p->kind)) {
        // `nick` points into the prompt, so the user id and the comparison with the old name are
        // taken before close_layer destroys it. An unchanged name closes the prompt without a
        // save.
        const std::string name =
            clear ? std::string()
                  : tidy_friend_nick(prompt_input(view).value(), *view.social.prompt_limit);
        const std::string user_id = nick->user_id;
        const bool changed = name != nick->old_nick;
        close_layer<Prompt>(view.layers);
        if (changed) save_friend_nick(view, user_id, name);
    } else {
        std::string text(trim_ws(bug_report_input(view).value()));
        // Counted in characters after trimming: "Баг" is 3 characters in 6 bytes and is refused.
        // The prompt stays open and not busy, so the text can be completed.
        if (utf8_count(text) < kBugReportMinChars) {
            view.set_status_text("Опиши баг хотя бы парой слов");
            view.notify();
            return;
        }
        // From here a second Enter or a close is turned away until the reply.
        p->busy = true;
        send_bug_report(view, id, bug_report_object(view, std::move(text), std::chrono::system_clock::now()));
    }
    view.notify();
}

std::string system_name() {
    return QSysInfo::kernelType().toStdString() + " " + QSysInfo::currentCpuArchitecture().toStdString();
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // floor and not truncation, so a moment before the epoch keeps a positive fraction: a quarter
    // second before it gives -1 second and 750000000 ns, printed as 23:59:59.750.
    const auto secs = floor<seconds>(at);
    const std::int64_t nanos = duration_cast<nanoseconds>(at - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (nanos != 0) {
        char frac[32];
        // Takes the shortest width that loses nothing, zero-padded: 5000000 ns gives ".005",
        // 250001000 ns gives ".250001" and 1 ns gives ".000000001".
        if (nanos % 1'000'000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    return out + "+00:00";
}

Json bug_report_object(const AppView& view, std::string text, std::chrono::system_clock::time_point at) {
    const std::string version(CURRENT_VERSION);
    // Stays null with no channel open. Ids from kFirstDmChannel upwards are direct messages, as
    // "dm:<id>"; others carry the channel's kind, or "text" when the id is not found among the
    // servers.
    Json channel = nullptr;
    if (const auto& open = view.servers.current_channel) {
        if (*open >= kFirstDmChannel) {
            channel = "dm:" + std::to_string(*open);
        } else {
            const Channel* found = view.servers.find_channel(*open).channel;
            channel = (found ? found->kind : std::string("text")) + ":" + std::to_string(*open);
        }
    }
    return Json{{"text", std::move(text)},
                {"version", "native " + version},
                {"os", system_name()},
                {"ua", "Tamvex Vendrimoor Native (Qt " + std::string(qVersion()) + ") " + version},
                {"desktop", true},
                {"native", true},
                {"channel", std::move(channel)},
                {"at", rfc3339_utc(at)},
                {"errors", Json::array()}};
}

}  // namespace tamvex

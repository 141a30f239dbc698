/*
 * Loads the account's security record into the settings window, runs the forms that change it, and
 * polls for confirmations that are made elsewhere. SecurityState carries it all: `loading` and
 * `busy` keep loads and submits from overlapping, `generation` tells one state from the next, and
 * `form_counter` tells one form from the next. Replies carry these numbers instead of pointers and
 * look the state up again when they land. A submitted form may leave a follow-up in
 * `pending_form`, which open_pending_security_form then opens; a follow-up that awaits a
 * confirmation can start the polling.
 */
#include "app/security/commands.h"

#include "app/app_view.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/rest.h"
#include "app/security/rules.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "net/io_thread.h"
#include "srv/invites.h"
#include "util/heap.h"
#include "util/text_limits.h"

#include "tfw/input.h"

#include <atomic>

namespace tamvex {

namespace {

using Kind = SecurityFormKind;

constexpr std::size_t kValueLimit = 4096;        // code points
// Counted in UTF-16 units, unlike the limit above: a character outside the Basic Multilingual
// Plane takes two, so 64 of those fill the field.
constexpr std::size_t kPasswordLimitUtf16 = 128;

// Shared by the whole process, so a section that is closed and opened again gets a new number and
// late replies to the old one do not match it.
std::atomic<std::uint64_t> g_generation{1};

// The lookup for the StillWanted checks, which get a const view. Null when the window, its state
// or the security section is missing.
const SecurityState* find_security(const AppView& view) {
    const SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    return w && w->state ? w->state->security.get() : nullptr;
}

// While the state that started a reply is the one the window shows.
StillWanted same_security(std::uint64_t generation) {
    // Captures the number, not the state's address: the state may be freed while the reply is on
    // its way.
    return [generation](const AppView& v) {
        const SecurityState* s = find_security(v);
        return s && s->generation == generation;
    };
}

// The same, and its form is still the one that was open.
StillWanted same_security_form(std::uint64_t generation, std::uint64_t form_counter) {
    // The counter moves both on opening and on closing, so a second form of the same kind does not
    // pass for the first.
    return [generation, form_counter](const AppView& v) {
        const SecurityState* s = find_security(v);
        return s && s->generation == generation && s->form_counter == form_counter;
    };
}

SecurityState* security_of(AppView& view, std::uint64_t generation) {
    SecurityState* s = security_state(view);
    return s && s->generation == generation ? s : nullptr;
}

// Every form is built with all its inputs, so a kind not listed here still needs an answer and
// gets an empty placeholder.
std::string_view placeholder_of(Kind kind) {
    switch (kind) {
        case Kind::ChangeLogin: return "Новый логин";
        case Kind::ChangePassword: return "Новый пароль";
        case Kind::ChangeMail: return "Новая почта";
        case Kind::ConfirmMail: return "Ссылка или код из письма";
        case Kind::SetScanKey: return "API-ключ";
        default: return "";
    }
}

// The view owns the settings window and, through it, this input. The change handler therefore
// holds the view weakly; a strong pointer would form a cycle and neither would be freed.
std::unique_ptr<tfw::TextInput> make_input(AppView& view, std::string_view placeholder, bool masked,
                                           TextValidator limit) {
    auto in = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    in->set_placeholder(placeholder);
    in->set_masked(masked);
    in->set_validator(std::move(limit));
    std::weak_ptr<AppView> weak = view.weak_from_this();
    in->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    return in;
}

// Closes the open form (its inputs and polling with it) and moves the form counter on.
void close_form(SecurityState& s) {
    // `pending_form` and `message` are left alone; a caller that wants them gone clears them
    // itself.
    s.form.reset();
    s.poll = UiTask{};
    ++s.form_counter;
}

std::string error_text(const ApiError& e) {
    return e == detail::no_answer_error() ? std::string(kRequestFailedText) : e.user_text();
}

// Where a load's outcome lands: the record, or the message over the record kept from before.
void apply_account_security(AppView& view, std::uint64_t generation,
                            std::expected<std::pair<SecurityJson, std::optional<SecurityJson>>, std::string> result) {
    SecurityState* s = security_of(view, generation);
    if (!s) return;
    s->loading = false;
    if (!result) {
        s->message = std::move(result.error());
    } else {
        s->account = std::move(result->first);
        // Assigned even when no configuration came: the old one is cleared and does not stay
        // beside a newer record.
        s->scan_config = std::move(result->second);
        s->message.reset();
    }
    view.notify();
}

// The record, then the scanning configuration; nothing more is asked once the state went.
UiTask load_task(CommandTie tie, ApiClient api, std::uint64_t generation) {
    auto info = co_await io::get(api, "/account/info");
    if (!tie.lock()) co_return;
    // An empty `info` means the call gave nothing back, so there is no error to read a text from;
    // otherwise the server's error supplies it.
    if (!info || !info->has_value()) {
        auto view = tie.lock();
        apply_account_security(*view, generation,
                               std::unexpected(info ? error_text(info->error()) : std::string(kRequestFailedText)));
        co_return;
    }
    // Only the capped record is kept: the whole reply (sessions by the thousand) goes before the
    // next wait, and the pages its read took go back to the system, or the heap would keep them.
    auto account = read_account_object(**info);
    info.reset();
    (void)post_to_io_thread(IoLane::Background, [] { return_freed_heap(); });
    auto scan = co_await io::get(api, "/scan/config");
    auto view = tie.lock();
    if (!view) co_return;
    // An unreadable record fails the whole load even if the configuration arrived. A missing
    // configuration alone does not: the record is then stored without one.
    if (!account) {
        apply_account_security(*view, generation, std::unexpected(std::move(account.error())));
        co_return;
    }
    std::optional<SecurityJson> config;
    if (scan && scan->has_value()) config = std::move(**scan);
    apply_account_security(*view, generation, std::pair{std::move(*account), std::move(config)});
}

// Also runs after the section has closed, because the submit sets no `wanted`. With the state
// gone, only what lives outside it is updated: the status text, or the login in the session.
void apply_security_reply(AppView& view, std::expected<SecurityJson, std::string> outcome,
                          const SecurityFormRequest& submitted, std::uint64_t generation,
                          const std::string& typed_address) {
    SecurityState* s = security_of(view, generation);
    if (!s) {
        // The section closed meanwhile: the account still changed, and a failure still shows.
        if (!outcome)
            view.set_status_string(std::move(outcome.error()));
        else if (submitted.kind == Kind::ChangeLogin)
            if (auto login = json_text(&*outcome, "login")) view.session.me.login = *login;
        view.notify();
        return;
    }
    // Cleared before anything else, because load_account_security below returns at once while
    // `busy` is set.
    s->busy = false;
    if (!outcome) {
        // The form stays open after a failure, but its inputs were emptied on submit and have to
        // be filled again.
        s->message = std::move(outcome.error());
        view.notify();
        return;
    }
    const SecurityJson& reply = *outcome;
    // Safe for the switch below only because `submitted` is a copy: the form that held the
    // original request is destroyed here.
    close_form(*s);
    bool reload = false;
    switch (submitted.kind) {
        case Kind::ChangeLogin:
            if (auto login = json_text(&reply, "login")) view.session.me.login = *login;
            reload = true;
            break;
        case Kind::ChangeMail:
            // A reply without "request" leaves the id empty, and the polling then compares the
            // account's address instead. Without "pending", the address typed into the form stands
            // in.
            s->pending_form = SecurityFormRequest{Kind::ConfirmMail, json_text(&reply, "request").value_or(""),
                                                  json_text(&reply, "pending").value_or(typed_address)};
            break;
        case Kind::LinkMessenger: {
            // In the follow-up, `first` is still the messenger and `second` becomes the code. A
            // code that fails the check opens no follow-up and shows a message instead.
            const auto code = json_text(&reply, "code");
            if (code && valid_link_code(*code))
                s->pending_form = SecurityFormRequest{Kind::AwaitLink, submitted.first, *code};
            else
                s->message = "Сервер вернул некорректный код";
            break;
        }
        case Kind::SetScanKey:
        case Kind::RemoveScanKey:
        case Kind::SetScanUpload:
            // The reply to these three kinds is itself the new configuration, so nothing is loaded
            // again.
            s->scan_config = reply;
            break;
        default:
            reload = true;
            break;
    }
    // No case both reloads and leaves a follow-up form: open_security_form refuses to open one
    // while `loading` is set.
    if (reload) load_account_security(view);
    view.notify();
}

// What one poll asks: the messenger of a link, or the mail request and its pending address.
struct ConfirmationCheck {
    Kind kind = Kind::AwaitLink;
    std::string first;
    std::string second;
};

// Skip still uses up one of the plan's checks and waits another interval; Stop ends the task.
enum class PollStep { Stop, Skip, Check };

PollStep next_confirmation_check(AppView& view, std::uint64_t generation, std::uint64_t form_counter,
                                 ConfirmationCheck& check) {
    SecurityState* s = security_of(view, generation);
    if (!s || s->form_counter != form_counter) return PollStep::Stop;
    // Asked before the form is looked at, so a submit or load under way only puts the check off.
    if (s->busy || s->loading) return PollStep::Skip;
    if (!s->form) return PollStep::Stop;
    const SecurityFormRequest& r = s->form->request;
    if (r.kind != Kind::AwaitLink && r.kind != Kind::ConfirmMail) return PollStep::Stop;
    // Copied out, since the form may be gone when the request answers. For AwaitLink, `second` is
    // the link code, which the check does not need.
    check = {r.kind, r.first, r.kind == Kind::ConfirmMail ? r.second : std::string()};
    return PollStep::Check;
}

// True when the polling ends here.
bool apply_confirmation_check(AppView& view, std::uint64_t generation, std::uint64_t form_counter,
                              std::optional<SecurityJson> account, bool confirmed) {
    SecurityState* s = security_of(view, generation);
    if (!s || s->form_counter != form_counter) return true;
    // An answer that lands during a submit or load is dropped, even a confirming one; the next
    // round asks again.
    if (s->busy || s->loading) return false;
    // A record that could not be read leaves the earlier one in place.
    if (account) s->account = std::move(*account);
    view.notify();
    if (!confirmed) return false;
    // Dropping the form drops this very task: it ends at its next wait, which never comes.
    close_form(*s);
    return true;
}

// Waits before each check, so nothing is asked right after the form opens. With 10 checks and an
// interval of 3 seconds, the last check begins after at least 30 seconds, plus the time the
// earlier requests took.
UiTask poll_task(CommandTie tie, ApiClient api, PollPlan plan, std::uint64_t generation, std::uint64_t form_counter) {
    for (int poll = 0; poll < plan.checks; ++poll) {
        co_await sleep_for(plan.interval);
        ConfirmationCheck check;
        {
            // The inner block lets go of the view before the request below, so a slow answer does
            // not keep the view alive.
            auto view = tie.lock();
            if (!view) co_return;
            const PollStep step = next_confirmation_check(*view, generation, form_counter, check);
            if (step == PollStep::Stop) co_return;
            if (step == PollStep::Skip) continue;
        }
        auto info = co_await io::get(api, "/account/info");
        if (!tie.lock()) co_return;
        std::optional<SecurityJson> account;
        if (info && info->has_value())
            if (auto read = read_account_object(**info)) account = std::move(*read);
        bool confirmed = false;
        if (check.kind == Kind::AwaitLink) {
            // "TID" is looked up under "tg" and every other messenger value under "ds"; without a
            // readable record nothing is confirmed.
            confirmed = account && key_truthy(&*account, check.first == "TID" ? "tg" : "ds");
        } else if (check.first.empty()) {
            // No request id to ask about, so the mail counts as confirmed once the account shows
            // exactly the pending address.
            const auto mail = account ? json_text(&*account, "mail") : std::nullopt;
            confirmed = mail && *mail == check.second;
        } else if (check.first.size() <= kMailRequestIdMax) {
            // The id becomes part of the path, so it is encoded. One longer than the limit is
            // never asked about, and its polling runs until the checks are used up.
            auto state = co_await io::get(api, "/account/mail/" + form_encode(check.first));
            if (!tie.lock()) co_return;
            if (state && state->has_value()) {
                const auto text = json_text(&**state, "state");
                confirmed = text && *text == "confirmed";
            }
        }
        auto view = tie.lock();
        if (!view) co_return;
        if (apply_confirmation_check(*view, generation, form_counter, std::move(account), confirmed)) co_return;
    }
    // Out of checks: the form stays open, but no longer promises that it is checking.
    auto view = tie.lock();
    if (!view) co_return;
    // Looked up again after the last wait: the form may have been closed or replaced, and the flag
    // belongs only to the one this task polled for.
    SecurityState* s = security_of(*view, generation);
    if (!s || s->form_counter != form_counter || !s->form) co_return;
    s->form->polling_ended = true;
    view->notify();
}

}  // namespace

// Defined where tfw/input.h is included: destroying the form's owned inputs needs the complete
// TextInput type.
SecurityForm::SecurityForm() = default;
SecurityForm::~SecurityForm() = default;
SecurityState::SecurityState() = default;
SecurityState::~SecurityState() = default;

// Returns the value before the increment: 1 on the first call, 2 on the next.
std::uint64_t next_security_generation() {
    return g_generation.fetch_add(1);
}

SecurityState* security_state(AppView& view) {
    SettingsState* s = settings_state(view);
    return s ? s->security.get() : nullptr;
}

// The first call creates the state and gives it its generation; later calls keep both, so forms
// and replies in progress still match. While a load or a submit runs, the call does nothing.
void load_account_security(AppView& view) {
    SettingsState* settings = settings_state(view);
    if (!settings) return;
    if (!settings->security) {
        settings->security = std::make_unique<SecurityState>();
        settings->security->generation = next_security_generation();
    } else if (settings->security->loading || settings->security->busy) {
        return;
    }
    SecurityState& s = *settings->security;
    s.loading = true;
    // Tied to the state and not to a form, so opening or closing a form does not drop the load.
    run_steps(view, load_task(CommandTie(view, same_security(s.generation)), view.session.api, s.generation));
    view.notify();
}

// The form and its polling go with the state. A load on its way is dropped by its tie, while a
// submit's reply still reaches apply_security_reply.
void drop_security_state(AppView& view) {
    if (SettingsState* s = settings_state(view)) s->security.reset();
}

// Does nothing while a load or submit runs; otherwise it replaces whatever form is open.
void open_security_form(AppView& view, SecurityFormRequest request) {
    SecurityState* s = security_state(view);
    if (!s || s->busy || s->loading) return;
    auto form = std::make_unique<SecurityForm>();
    // Copied first, because `request` is moved into the form further down and the kind is needed
    // after that.
    const Kind kind = request.kind;
    form->value = make_input(view, placeholder_of(kind), kind == Kind::ChangePassword || kind == Kind::SetScanKey,
                             text_length_validator(kValueLimit));
    form->current_password = make_input(view, "Текущий пароль", true,
                                        text_length_validator(kPasswordLimitUtf16, LengthUnit::Utf16));
    form->repeat = make_input(view, "Повтори новый пароль", true,
                              text_length_validator(kPasswordLimitUtf16, LengthUnit::Utf16));
    form->request = std::move(request);
    s->poll = UiTask{};
    // Has to move before the polling starts, since the tie and the task below both take the new
    // number.
    ++s->form_counter;
    s->message.reset();
    s->form = std::move(form);
    // The first field shown takes the keys at once, so the first letters typed are not lost.
    const SecurityJson* account = s->account ? &*s->account : nullptr;
    if (has_value_input(kind))
        s->form->value->focus();
    else if (shows_current_password(s->form->request, account))
        s->form->current_password->focus();
    if (auto plan = poll_plan(kind))
        s->poll = poll_task(CommandTie(view, same_security_form(s->generation, s->form_counter)), view.session.api,
                            *plan, s->generation, s->form_counter);
    view.notify();
}

void cancel_security_form(AppView& view) {
    SecurityState* s = security_state(view);
    // Refused while a submit runs: its reply still has to find the form it belongs to.
    if (s && !s->busy) {
        close_form(*s);
        s->pending_form.reset();
        s->message.reset();
    }
    view.notify();
}

void submit_security_form(AppView& view) {
    SecurityState* s = security_state(view);
    if (!s || s->busy || s->loading || !s->form) return;
    SecurityForm& f = *s->form;
    const SecurityJson* account = s->account ? &*s->account : nullptr;
    const SecurityJson* scan = s->scan_config ? &*s->scan_config : nullptr;
    // Built from the inputs before they are emptied. A request that cannot be built returns with a
    // message, and what was typed stays in the fields.
    auto built = build_security_request(f.request, f.value->value(), f.current_password->value(), f.repeat->value(),
                                        account, scan);
    if (!built) {
        s->message = std::move(built.error());
        view.notify();
        return;
    }
    // Only the address is wanted again (the follow-up form shows it); a typed password or key
    // lives on in the request body alone.
    std::string typed_address = f.request.kind == Kind::ChangeMail ? f.value->value() : std::string();
    f.value->set_value("");
    f.current_password->set_value("");
    f.repeat->set_value("");
    s->busy = true;
    s->message.reset();
    const std::uint64_t generation = s->generation;
    // A copy, because the reply's handler closes the form while it still reads the submitted kind.
    const SecurityFormRequest submitted = f.request;
    // With `entry_only`, every failure, an expired session included, goes to `failed` and so shows
    // as the section's message, or as the status text if the section has closed.
    run_rest(view, io::send(view.session.api, built->method, std::move(built->path), std::move(built->body)),
             {.failed_text = std::nullopt,
              .ok = [submitted, generation, typed_address](AppView& v, const SecurityJson& reply) {
                  apply_security_reply(v, reply, submitted, generation, typed_address);
              },
              .failed = [submitted, generation](AppView& v, const ApiError& e) {
                  apply_security_reply(v, std::unexpected(error_text(e)), submitted, generation, {});
              },
              .entry_only = true});
    view.notify();
}

void toggle_security_mail(AppView& view) {
    if (SecurityState* s = security_state(view)) s->mail_shown = !s->mail_shown;
    view.notify();
}

void copy_security_link_command(AppView& view) {
    SecurityState* s = security_state(view);
    if (!s || !s->form || s->form->request.kind != Kind::AwaitLink) return;
    // For AwaitLink, `second` holds the code, so a code of ABC puts "/link ABC" on the clipboard.
    if (write_clipboard_text("/link " + s->form->request.second))
        view.set_status_text("Команда скопирована");
    else
        view.set_status_text(kClipboardFailedText);
    view.notify();
}

void open_pending_security_form(AppView& view) {
    SecurityState* s = security_state(view);
    if (!s || !s->pending_form) return;
    // Taken out and the slot emptied before the form opens, so a repeated call finds nothing and
    // does not open it twice.
    SecurityFormRequest request = std::move(*s->pending_form);
    s->pending_form.reset();
    open_security_form(view, std::move(request));
}

}  // namespace tamvex

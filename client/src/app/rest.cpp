/*
 * Runs blocking requests on the I/O threads and lets their answers back in only while they are
 * still wanted. The functions in `io` wrap a call, and the parsing of its text where there is any,
 * in a closure that holds what it needs, and return an IoCall. run_rest and rest_command pair such
 * a call with a CommandTie and a reply. The tie notes the session's serial number when it is
 * built, so it has to be made when the command starts, not when the answer arrives. Failures go
 * through report_failure unless the reply handles them alone.
 */
#include "app/rest.h"

#include "actions/attachments.h"
#include "activity_client/activity_helper.h"
#include "app/app_view.h"
#include "app/chat/channel_history.h"
#include "app/layers/layer.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "util/heap.h"
#include "util/startup_marks.h"

namespace tamvex {

namespace io {

// Well above what the profile reader keeps: its longest text (the about text, with every character
// sent as a pair of escapes) and its longest lists.
constexpr JsonTrimLimits kProfileTrim{.string_bytes = 12 * kMaxProfileBio + 64, .items = 4 * kMaxProfileRoles};
static_assert(kProfileTrim.items > kMaxProfileMutuals && kProfileTrim.string_bytes > 12 * kMaxProfileText);

// The status is 200 because the server did answer; it is the body that could not be used.
ApiError unreadable_state_error() {
    return ApiError::server_error(200, "Не удалось прочитать ответ сервера");
}

IoCall<std::expected<StateReply, ApiError>> get_state(const ApiClient& api) {
    return run_on_io_thread([api]() -> std::expected<StateReply, ApiError> {
        startup_mark("state-asked");
        auto text = api.get_text("/state");
        startup_mark("state-read");
        if (!text) return std::unexpected(std::move(text.error()));
        auto read = state_reply_from_text(*text);
        startup_mark("state-parsed");
        // Swapping with an empty string gives the buffer up, where clear() may keep its capacity.
        // It has to follow the parsing and come before return_freed_heap, which can only hand back
        // what is already freed.
        std::string().swap(*text);
        return_freed_heap();
        // A reply the client cannot read is a failed load, never an empty state.
        if (!read || !read->resp) return std::unexpected(unreadable_state_error());
        return std::move(*read);
    });
}

IoCall<std::expected<ProfileReply, ApiError>> get_profile(const ApiClient& api, std::string path) {
    return run_on_io_thread([api, path = std::move(path)]() -> std::expected<ProfileReply, ApiError> {
        // Cut while it comes in: a hostile server's megabytes of texts and lists past what the
        // card shows are never held (the reader cuts what is left to the card's own limits).
        auto text = api.get_text(path, kProfileTrim);
        if (!text) return std::unexpected(std::move(text.error()));
        return profile_reply_from_text(*text);
    });
}

namespace {

// `unreadable_fails` decides only what happens to text that is not a page; a failed request is an
// error either way.
IoCall<std::expected<MessagesPage, ApiError>> page_call(const ApiClient& api, std::string path, IoLane lane,
                                                        bool unreadable_fails) {
    return run_on_io_thread(
        lane, [api, path = std::move(path), unreadable_fails]() -> std::expected<MessagesPage, ApiError> {
            auto text = api.get_text(path);
            if (!text) return std::unexpected(std::move(text.error()));
            std::optional<MessagesPage> page = read_messages_page_if_readable(*text);
            if (!page && unreadable_fails) return std::unexpected(ApiError::unreadable_reply(200));
            // Reached with no page only when the caller accepts that: the unreadable reply then
            // looks like a page without messages.
            return std::move(page).value_or(MessagesPage{});
        });
}

}  // namespace

IoCall<std::expected<MessagesPage, ApiError>> get_page(const ApiClient& api, std::string path, IoLane lane) {
    return page_call(api, std::move(path), lane, false);
}

IoCall<std::expected<MessagesPage, ApiError>> get_readable_page(const ApiClient& api, std::string path) {
    return page_call(api, std::move(path), IoLane::Quick, true);
}

IoCall<std::expected<DeviceLoginStart, DeviceLoginError>> start_login(const ApiClient& api) {
    return run_on_io_thread([api] { return start_device_login(api); });
}

IoCall<DevicePoll> poll_login(const ApiClient& api, std::string code) {
    return run_on_io_thread(IoLane::Waiting,
                            [api, code = std::move(code)] { return poll_device_login(api, code); });
}

IoCall<ReadFilesResult> read_files(std::vector<std::string> paths, std::size_t room) {
    return run_on_io_thread([paths = std::move(paths), room] { return check_attachment_files(paths, room); });
}

// The closure holds its own share of the state, so the state lives until the sample is taken even
// if the caller lets go of it.
IoCall<CpuSample> sample_cpu(std::shared_ptr<CpuSamplerState> state) {
    return run_on_io_thread([state = std::move(state)] { return sample_cpu_load(*state); });
}

IoCall<std::optional<nlohmann::ordered_json>> ask_activity_helper(nlohmann::ordered_json request) {
    return run_on_io_thread(IoLane::Waiting,
                            [request = std::move(request)] { return activity_helper().query(request); });
}

}  // namespace io

// The view is held weakly, so a waiting command does not keep it alive.
CommandTie::CommandTie(AppView& view, StillWanted wanted)
    : view_(view.weak_from_this()), session_(view.session.session_serial), wanted_(std::move(wanted)) {}

// The order matters: `wanted_` is asked last, so it sees a live view of the right session. An
// empty `wanted_` means nothing more is required, and it is tested first because calling an empty
// std::function throws.
std::shared_ptr<AppView> CommandTie::lock() const {
    auto view = view_.lock();
    if (!view || view->session.session_serial != session_) return nullptr;
    if (wanted_ && !wanted_(*view)) return nullptr;
    return view;
}

// `error` is null both for a success and for a call that gave nothing back; neither ends the task
// while the tie still holds.
bool CommandTie::ended_by_error(const ApiError* error, OnExpired on_expired) const {
    auto view = lock();
    if (!view) return true;
    if (!error || !error->is_session_expired() || on_expired != OnExpired::SignOut) return false;
    expire_session(*view);
    return true;
}

// Keeps the id and not a pointer, since the layer may be destroyed before the reply arrives.
StillWanted same_dialog(std::uint64_t layer_id) {
    return [layer_id](const AppView& v) { return layer_is_open(v.layers, layer_id); };
}

// Without `failed_text`, an ordinary server error changes no status text and returns false,
// leaving it to the caller's own handler.
bool report_failure(AppView& view, const ApiError& error, std::optional<std::string_view> failed_text,
                    OnExpired on_expired) {
    if (error.is_session_expired() && on_expired == OnExpired::SignOut) {
        expire_session(view);
        return true;
    }
    // An expired session is always told, even by a command that shows no other failure.
    if (failed_text)
        view.set_status_string(std::string(*failed_text) + error.user_text());
    else if (error.is_session_expired())
        view.set_status_string(error.user_text());
    return false;
}

ApiError detail::no_answer_error() {
    // The security commands compare errors with this value to show a text of their own, so it has
    // to stay equal from call to call.
    return ApiError::network({});
}

UiTask rest_command(AppView& view, IoCall<ApiResult> call, RestReply reply) {
    // Taken out in a statement of its own: the order in which arguments are evaluated is not
    // fixed, so `reply` could otherwise be moved away before its `wanted` is read.
    StillWanted wanted = std::move(reply.wanted);
    return detail::rest_task(CommandTie(view, std::move(wanted)), std::move(call), std::move(reply));
}

// The caller gets no task back; rest_command is the form for one that must be kept or dropped
// separately.
void run_rest(AppView& view, IoCall<ApiResult> call, RestReply reply) {
    run_steps(view, rest_command(view, std::move(call), std::move(reply)));
}

void run_rest(AppView& view, IoCall<std::expected<MessagesPage, ApiError>> call,
              RestReplyOf<MessagesPage> reply) {
    StillWanted wanted = std::move(reply.wanted);
    run_steps(view,
              detail::rest_task(CommandTie(view, std::move(wanted)), std::move(call), std::move(reply)));
}

void run_rest(AppView& view, IoCall<std::expected<ProfileReply, ApiError>> call,
              RestReplyOf<ProfileReply> reply) {
    StillWanted wanted = std::move(reply.wanted);
    run_steps(view,
              detail::rest_task(CommandTie(view, std::move(wanted)), std::move(call), std::move(reply)));
}

void run_steps(AppView& view, UiTask task) {
    view.keep_side_task(std::move(task));
}

}  // namespace tamvex

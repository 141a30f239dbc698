#pragma once

// The view's REST commands: the blocking calls, each run on the I/O threads, and the one way their
// answers come back. A reply is applied only while the view exists, the session it was asked in is
// still the signed-in one and what it was asked for (a dialog, a panel) is still there; a failure
// shows its status text. An expired session signs the user out only for the few replies that say
// so (`OnExpired::SignOut`: the state reply, history pages, posted messages); every other command
// shows its text with "сессия истекла" and the user stays signed in with what they typed.
//
// A command then reads as the call and what its answer changes:
//     run_rest(view, io::send(api, HttpMethod::Delete, path, {}),
//              {.failed_text = "Не удалено: ", .ok = [](AppView& v, const Json&) { ... }});

#include "net/api_calls.h"
#include "net/api_client.h"
#include "net/device_login.h"
#include "net/io_thread.h"
#include "perf/cpu_sampler.h"
#include "records/message.h"
#include "records/profile.h"
#include "records/state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct AppView;
struct ReadFilesResult;

// The blocking calls beside the REST ones of net/api_calls.h (`io::get`, `io::send`, `io::upload`).
// The closures are made here, outside the coroutines: the compiler mishandles closures that copy a
// coroutine's parameters. Each call is awaited on the line after it is made.
namespace io {

// The state reply, read from its text into the records on the I/O thread; the megabytes of text are
// handed back to the system once read.
// The error of a state reply whose text or records cannot be read.
ApiError unreadable_state_error();
// A page of messages, read from its text on the I/O thread.
IoCall<std::expected<MessagesPage, ApiError>> get_page(const ApiClient& api, std::string path,
                                                       IoLane lane = IoLane::Quick);
// The same, but a reply that cannot be read as a page fails (`ApiError::unreadable_reply`) instead
// of reading as an empty page.
IoCall<std::expected<MessagesPage, ApiError>> get_readable_page(const ApiClient& api, std::string path);
IoCall<std::expected<StateReply, ApiError>> get_state(const ApiClient& api);
// A user's profile, read from its text on the I/O thread and cut while it is read.
IoCall<std::expected<ProfileReply, ApiError>> get_profile(const ApiClient& api, std::string path);
IoCall<std::expected<DeviceLoginStart, DeviceLoginError>> start_login(const ApiClient& api);
IoCall<DevicePoll> poll_login(const ApiClient& api, std::string code);
IoCall<CpuSample> sample_cpu(std::shared_ptr<CpuSamplerState> state);
// The activity helper's answer to one request (it may wait up to its timeout).
IoCall<std::optional<nlohmann::ordered_json>> ask_activity_helper(nlohmann::ordered_json request);
// The files at these paths, read for sending; none is read when more than `room` would be.
IoCall<ReadFilesResult> read_files(std::vector<std::string> paths, std::size_t room);

// The bytes behind an address (no token but one the address carries), on the lane for long calls,
// handed on the same thread to `keep` (a decode, a save); a failed download gives its error's text.
// `progress` hears the bytes so far and the announced length.
template <class T>
IoCall<std::expected<T, std::string>> download(
    const ApiClient& api, std::string url,
    std::function<std::expected<T, std::string>(std::string bytes)> keep,
    std::function<void(std::uint64_t got, std::uint64_t total)> progress = {}) {
    return run_on_io_thread(IoLane::Waiting,
                            [api, url = std::move(url), keep = std::move(keep),
                             progress = std::move(progress)]() -> std::expected<T, std::string> {
                                auto bytes = api.download(url, progress);
                                if (!bytes) return std::unexpected(bytes.error().user_text());
                                return keep(std::move(*bytes));
                            });
}

}  // namespace io

// Whether a reply still has somewhere to go besides the session: its dialog, panel or channel.
using StillWanted = std::function<bool(const AppView&)>;
// While the layer (a dialog, menu or panel) with this id is still open.
StillWanted same_dialog(std::uint64_t layer_id);

// What an expired session (a 401) does to a command.
enum class OnExpired : std::uint8_t {
    Report,   // shown like any other failure ("… сессия истекла"); the user stays signed in
    SignOut,  // the state reply, history pages and posted messages: the session ends
};

// The one handling of a failed REST answer: an expired session signs out where `on_expired` says
// so; any other failure shows `failed_text` followed by the error's text (without `failed_text`
// only an expired session shows, as "сессия истекла"). True when the session has ended, so the
// caller stops.
bool report_failure(AppView& view, const ApiError& error, std::optional<std::string_view> failed_text,
                    OnExpired on_expired = OnExpired::Report);

// What a reply belongs to, taken when its command starts.
class CommandTie {
  public:
    explicit CommandTie(AppView& view, StillWanted wanted = {});
    // The view while the reply still belongs to it: the view exists, no log-out happened since the
    // command started, and what it was asked for is still there. Else null.
    std::shared_ptr<AppView> lock() const;
    // For the steps of a longer task: true when the task stops here, because the reply no longer
    // belongs to the view, or its answer says the session expired and `on_expired` signs out (then
    // the view has signed out). An expired session that is only reported is the caller's failure.
    template <class T>
    bool ended_by(const std::optional<std::expected<T, ApiError>>& answer,
                  OnExpired on_expired = OnExpired::Report) const {
        return ended_by_error(answer && !answer->has_value() ? &answer->error() : nullptr, on_expired);
    }

  private:
    bool ended_by_error(const ApiError* error, OnExpired on_expired) const;
    std::weak_ptr<AppView> view_;
    std::uint64_t session_ = 0;
    StillWanted wanted_;
};

// What one REST command does with its answer (a JSON value, or records read on the I/O thread). A
// call that gave nothing back counts as a failure of the connection.
template <class T>
struct RestReplyOf {
    // A failure's status text, followed by the error's text ("" shows the error's text alone);
    // none: no status text.
    std::optional<std::string> failed_text;
    std::function<void(AppView&, T)> ok;
    // After the status text, for a failure that did not end the session.
    std::function<void(AppView&, const ApiError&)> failed;
    // Set by the loads whose reply goes into a dialog or panel alone: it is dropped once that is
    // gone. A command started from a dialog leaves it unset: the command outlives the dialog and
    // writes into it only while it is still open.
    StillWanted wanted;
    // Every failure, an expired session too, goes to `failed` alone: for the look-ups whose answer
    // lands in a cache entry that shows its own error (the invite previews, the video titles), and
    // the commands that tell every failure in words of their own.
    bool entry_only = false;
    OnExpired on_expired = OnExpired::Report;
};
using RestReply = RestReplyOf<const nlohmann::ordered_json&>;

// As run_rest, the task handed back to be kept in a slot of its own.
UiTask rest_command(AppView& view, IoCall<ApiResult> call, RestReply reply);
// The one road of a request: the call runs on the I/O threads, its answer comes back to `reply`
// while it still belongs to the view; the task is kept with the view's side tasks.
void run_rest(AppView& view, IoCall<ApiResult> call, RestReply reply);
void run_rest(AppView& view, IoCall<std::expected<MessagesPage, ApiError>> call,
              RestReplyOf<MessagesPage> reply);
void run_rest(AppView& view, IoCall<std::expected<ProfileReply, ApiError>> call,
              RestReplyOf<ProfileReply> reply);

// A command of several steps: a task that takes its CommandTie first and asks it after every wait,
// so nothing goes out once its session (or its target: the server, channel or pack it changes) is
// gone. The dialog it was started from is no part of the tie. Kept with the view's side tasks.
void run_steps(AppView& view, UiTask task);

namespace detail {

ApiError no_answer_error();

template <class T>
UiTask rest_task(CommandTie tie, IoCall<std::expected<std::decay_t<T>, ApiError>> call,
                 RestReplyOf<T> reply) {
    auto answer = co_await std::move(call);
    auto view = tie.lock();
    if (!view) co_return;
    if (!answer) answer.emplace(std::unexpected(no_answer_error()));
    if (answer->has_value()) {
        if (reply.ok) reply.ok(*view, std::move(**answer));
        co_return;
    }
    if (!reply.entry_only && report_failure(*view, answer->error(), reply.failed_text, reply.on_expired))
        co_return;
    if (reply.failed) reply.failed(*view, answer->error());
}

template <class T>
UiTask command_task(CommandTie tie, IoCall<T> call, std::function<void(AppView&, std::optional<T>)> done) {
    std::optional<T> answer = co_await std::move(call);
    if (auto view = tie.lock()) done(*view, std::move(answer));
}

}  // namespace detail

// A command whose answer is not a REST reply (a file read, a download): `done` gets it (none when
// the call gave nothing back) while the reply still belongs to the view.
template <class T>
void run_command(AppView& view, IoCall<T> call, std::function<void(AppView&, std::optional<T>)> done,
                 StillWanted wanted = {}) {
    run_steps(view,
              detail::command_task<T>(CommandTie(view, std::move(wanted)), std::move(call), std::move(done)));
}

}  // namespace tamvex

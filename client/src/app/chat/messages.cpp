// Files sent from the chat pane, deleting, forwarding, reactions and the own presence.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/chat/chat_pane.h"
#include "app/rest.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"

#include "actions/attachments.h"
#include "actions/forward.h"
#include "actions/message_send.h"
#include "overlays/forward_targets.h"
#include "prefs/prefs.h"
#include "tfw/input.h"
#include "util/bidi.h"

#include <algorithm>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

// Two presses on one message make a double click when they are less than this apart. Both
// comparisons that use it are strict, so presses exactly 420 ms apart stay two single clicks.
constexpr auto kDoubleClick = 420ms;

// A message that is not loaded gives false, the same as one without the reaction, so callers then
// ask the server to switch the reaction on.
bool own_reaction(const AppView& view, std::int64_t channel_id, std::int64_t message_id,
                  std::string_view emoji) {
    const Message* m = view.chat.find_message(channel_id, message_id);
    if (!m) return false;
    for (const auto& r : m->reactions)
        if (r.e == emoji && std::find(r.r.begin(), r.r.end(), view.session.me.tid) != r.r.end()) return true;
    return false;
}

// The steps of one attachment send; each step goes on only while the send belongs to the view.
UiTask send_attachments_task(CommandTie tie, ApiClient api, std::shared_ptr<std::vector<UploadFile>> files,
                             std::shared_ptr<AttachmentSendFlow> flow, std::uint64_t id,
                             std::optional<std::int64_t> reply_taken) {
    using Flow = AttachmentSendFlow;
    // The phase is read before start() runs, so a change made by start() is already seen as a
    // difference in the first pass of the loop and reaches the pending entry.
    SendPhase shown = flow->phase();
    Flow::Step step = flow->start();
    for (;;) {
        {
            // The view is locked afresh in each pass and let go at the end of this block, before
            // any co_await below. A view that is gone ends the send here.
            auto view = tie.lock();
            if (!view) co_return;
            if (flow->phase() != shown) {
                shown = flow->phase();
                set_send_phase(*view, id, shown);
            }
            if (auto notices = flow->take_notices(); !notices.empty()) show_scan_notices(*view, notices);
            // The end is looked at after the phase and the notices, so notices that come with the
            // last step are still shown, and an error in the outcome is set as the status text
            // after them.
            if (auto* done = std::get_if<Flow::Done>(&step)) {
                finish_attachment_send(*view, id, reply_taken, std::move(done->outcome));
                co_return;
            }
        }
        if (std::holds_alternative<Flow::DoUpload>(step)) {
            // The task gives up its own hold on the file list here, so this branch serves one
            // upload per send.
            auto call = io::upload(api, std::move(files));
            auto reply = co_await std::move(call);
            if (tie.ended_by(reply)) co_return;
            step = flow->on_upload(std::move(reply), ui_scheduler().now());
        } else if (auto* check = std::get_if<Flow::DoScanCheck>(&step)) {
            auto call = io::get(api, check->path, IoLane::Waiting);  // the server holds it up to 10 s
            auto reply = co_await std::move(call);
            if (tie.ended_by(reply)) co_return;
            step = flow->on_scan_check(std::move(reply), ui_scheduler().now());
        } else if (auto* wait = std::get_if<Flow::DoWait>(&step)) {
            co_await sleep_for(wait->delay);
            // The flow is told the time instead of reading a clock, here as after the upload and
            // the scan check. It alone picks the next step; this loop only carries the steps out.
            step = flow->on_wait_done(ui_scheduler().now());
        } else if (auto* post = std::get_if<Flow::DoPost>(&step)) {
            auto call = io::send(api, HttpMethod::Post, post->path, post->body);
            auto reply = co_await std::move(call);
            if (tie.ended_by(reply)) co_return;
            step = flow->on_post(std::move(reply));
        }
    }
}

// Brings the end of a forward to the view. The dialog open now may not be the one the forward
// began in, so its layer id is checked against the result before it is touched. An error switches
// sending off, which lets send_forward accept another try from the same dialog; a success closes
// it.
void apply_forward(AppView& view, const ForwardResult& result, const std::string& title) {
    const std::uint64_t open_id = layer_id<ForwardDialog>(view.layers);
    if (forward_result_applies(result, open_id ? std::optional(open_id) : std::nullopt)) {
        if (result.error)
            find_layer<ForwardDialog>(view.layers)->sending = false;
        else
            close_layer<ForwardDialog>(view.layers);
    }
    if (!result.error) view.chat.selected_messages.ids.clear();
    // The title is isolated for text direction, so a right-to-left name does not reorder the words
    // around it.
    view.set_status_text(forward_status_text(result, isolated(title)));
    view.notify();
}

// One post at a time, tied to the session: closing the dialog does not stop the forward, its
// outcome still shows and a success still empties the selection.
UiTask forward_steps(CommandTie tie, ApiClient api, ForwardRun run, std::string title) {
    // The next body is asked for only after on_reply has taken the answer to the one before, so
    // the posts go out strictly in turn and the run can end early by giving no body.
    while (auto body = run.next_body()) {
        auto call = io::send(api, HttpMethod::Post, run.path(), std::move(*body));
        auto reply = co_await std::move(call);
        if (tie.ended_by(reply)) co_return;
        // No answer at all is turned into an error result, so the run gets an outcome for each
        // body it gave out.
        run.on_reply(reply ? *reply : ApiResult(std::unexpected(detail::no_answer_error())));
    }
    if (auto view = tie.lock()) apply_forward(*view, run.result(), title);
}

}  // namespace

// Starts one send: an entry in pending_sends for the pane, and a flow driven by
// send_attachments_task. Both refusals come before any state changes, so a refused call leaves no
// entry behind.
void attach_files(AppView& view, std::int64_t channel_id, std::vector<UploadFile> files) {
    if (files.empty()) return;
    if (auto refusal = file_count_refusal(files.size())) {
        view.set_status_text(*refusal);
        return;
    }
    PendingSend send;
    send.label = send_label(files);
    // One flag shared by the entry and the flow: setting it through the entry is how a cancel
    // reaches steps that are already running.
    send.cancel = std::make_shared<bool>(false);
    send.id = ++view.chat.send_serial;
    send.channel_id = channel_id;
    // The reply target is noted now but left in place until the send succeeds. The user may pick
    // another one meanwhile, which finish_attachment_send has to tell apart.
    const std::optional<std::int64_t> reply = view.chat.reply_to ? std::optional(view.chat.reply_to->message_id) : std::nullopt;
    auto flow = std::make_shared<AttachmentSendFlow>(channel_id, reply, send.cancel);
    // Copied out because the next line moves the entry into the list. The entry must be there
    // before the steps start, as they find it by this id alone.
    const std::uint64_t id = send.id;
    view.chat.pending_sends.push_back(std::move(send));
    view.notify();
    run_steps(view, send_attachments_task(CommandTie(view), view.session.api,
                                          std::make_shared<std::vector<UploadFile>>(std::move(files)),
                                          std::move(flow), id, reply));
}

// An id no longer in the list changes nothing, so a phase may arrive after its entry was removed.
void set_send_phase(AppView& view, std::uint64_t id, SendPhase phase) {
    for (auto& s : view.chat.pending_sends)
        if (s.id == id) s.phase = phase;
    view.notify();
}

void show_scan_notices(AppView& view, const std::vector<std::string>& notices) {
    for (const auto& n : notices) view.set_status_text(n);
    view.notify();
}

// Removes the entry whatever the outcome, then shows an error or adds the sent message. The reply
// is dropped only on success and only if it is still the one this send took: sent as a reply to 40
// while the user has since chosen 55, the 55 stays. After an error the reply is kept for another
// try.
void finish_attachment_send(AppView& view, std::uint64_t id, std::optional<std::int64_t> reply_taken,
                                      SendOutcome outcome) {
    std::erase_if(view.chat.pending_sends, [id](const PendingSend& s) { return s.id == id; });
    if (auto* error = std::get_if<std::string>(&outcome)) {
        view.set_status_text(*error);
    } else if (auto* message = std::get_if<Message>(&outcome)) {
        if (reply_taken && view.chat.reply_to && view.chat.reply_to->message_id == *reply_taken) view.chat.reply_to.reset();
        add_sent_message(view, std::move(*message));
    }
    view.notify();
}

// Without an open channel, or without the right to post in it, the paths are dropped silently.
void send_files_now(AppView& view, std::vector<std::string> paths) {
    if (!view.servers.current_channel || !may_post(*view.servers.current_channel, view.servers.servers, view.session.me.tid)) return;
    read_and_send_files(view, *view.servers.current_channel, std::move(paths));
}

void read_and_send_files(AppView& view, std::int64_t channel_id, std::vector<std::string> paths) {
    // The channel is fixed before the reading starts, so the files go to the channel they were
    // meant for even if another one is open by the time they are read.
    run_command<ReadFilesResult>(view, io::read_files(std::move(paths), kMaxFilesPerSend),
                                 [channel_id](AppView& view, std::optional<ReadFilesResult> result) {
                                     if (result) apply_read_files(view, std::move(*result), channel_id);
                                 });
}

// Errors of single files do not stop the send: the files that could be read still go out. Too many
// files stop it whole, and none is sent.
void apply_read_files(AppView& view, ReadFilesResult result, std::int64_t channel_id) {
    for (const auto& e : result.errors) view.set_status_text(e);
    if (result.too_many) {
        // One above the limit is the smallest count that is refused, which makes it a way to get
        // the refusal's text. The dereference relies on file_count_refusal refusing that count.
        view.set_status_text(*file_count_refusal(kMaxFilesPerSend + 1));
        view.notify();
        return;
    }
    attach_files(view, channel_id, std::move(result.files));
}

// One id goes as a DELETE of that message, two or more as a single POST to the channel. The
// history is not touched here, not even on success.
void delete_messages(AppView& view, std::int64_t channel_id, std::vector<std::int64_t> ids) {
    if (ids.empty()) return;
    const std::size_t n = ids.size();
    auto call =
        n == 1 ? io::send(view.session.api, HttpMethod::Delete, "/messages/" + std::to_string(ids.front()), {})
               : io::send(view.session.api, HttpMethod::Post,
                          "/channels/" + std::to_string(channel_id) + "/messages/delete", {{"ids", ids}});
    run_rest(view, std::move(call), {.failed_text = "Не удалено: ", .ok = [n](AppView& view, const Json&) {
                                          // Only a deletion of several empties the selection and
                                          // reports a count; deleting one message leaves a
                                          // selection as it was.
                                          if (n >= 2) {
                                              view.chat.selected_messages.ids.clear();
                                              view.set_status_text("Удалено: " + std::to_string(n) + " " +
                                                                   std::string(message_count_word(n)));
                                          }
                                          view.notify();
                                      }});
}

void open_forward_dialog(AppView& view, std::int64_t source_channel, std::vector<std::int64_t> ids) {
    if (ids.empty()) return;
    close_layer<MessageMenu>(view.layers);
    open_layer(view.layers, ForwardDialog{std::move(ids), source_channel, false});
    // The last search stays in force: opening again only focuses it.
    forward_search_input(view).focus();
    view.notify();
}

// Does nothing without an open dialog or while its forward is running, so a second click cannot
// post the messages twice. The sending mark stays until apply_forward closes the dialog or clears
// the mark.
void send_forward(AppView& view, std::int64_t target_channel, std::string target_title) {
    ForwardDialog* dialog = find_layer<ForwardDialog>(view.layers);
    if (!dialog || dialog->sending) return;
    dialog->sending = true;
    // Copied, not moved: after an error the dialog stays open and needs its ids for the next try.
    // The copy is sorted, so the messages go in ascending id order however they were picked.
    std::vector<std::int64_t> ids = dialog->ids;
    std::sort(ids.begin(), ids.end());
    view.notify();
    // The layer id travels with the run, so that its result can be matched to this dialog and not
    // to one opened later.
    const std::uint64_t layer = layer_id<ForwardDialog>(view.layers);
    run_steps(view,
              forward_steps(CommandTie(view), view.session.api,
                            ForwardRun(std::move(ids), target_channel, layer), std::move(target_title)));
}

// Sends only when the search leaves exactly one target; with none or several the choice would be a
// guess, and nothing happens.
void submit_forward_search(AppView& view) {
    if (!find_layer<ForwardDialog>(view.layers)) return;
    const auto matches = forward_search_matches(
        forward_targets(view.social.dm_list, view.servers.servers, view.social.friend_aliases, view.session.me.tid), forward_search_input(view).value());
    if (matches.size() == 1) send_forward(view, matches.front().channel_id, matches.front().label);
}

// Only sends the request. The loaded message's reactions are not changed here, so there is nothing
// to take back when the request fails.
void toggle_reaction(AppView& view, std::int64_t message_id, std::string emoji, bool on) {
    Json body;
    body["emoji"] = std::move(emoji);
    body["on"] = on;
    run_rest(view,
             io::send(view.session.api, HttpMethod::Post,
                      "/messages/" + std::to_string(message_id) + "/react", std::move(body)),
             {.failed_text = on ? "Реакция не поставлена: " : "Реакция не убрана: "});
}

// The emoji counts as recently used only when the reaction is put on, not when it is taken off.
void react_with_emoji(AppView& view, std::int64_t channel_id, std::int64_t message_id, std::string emoji) {
    const bool on = !own_reaction(view, channel_id, message_id, emoji);
    if (on) {
        record_emoji_use(view.prefs.prefs, {emoji});
        queue_pref_save(view, pref::kRecentEmoji);
    }
    toggle_reaction(view, message_id, std::move(emoji), on);
}

void quick_react_on_double_click(AppView& view, std::int64_t channel_id, std::int64_t message_id,
                                 std::uint64_t pressed_ms) {
    const auto now = view.now();
    const LastClick& last = view.chat.last_click;
    // The presses' own times when both have one (a stamp going back is a wrapped clock: the
    // handling times stand in), else when they were handled.
    const bool stamped = last.pressed_ms != 0 && pressed_ms != 0 && pressed_ms >= last.pressed_ms;
    // Stamped presses at 10000 and 10300 differ by 300, below 420, and are quick even if the
    // second was handled late. An empty last.at rules out a double click whatever the stamps say.
    const bool quick = last.at && (stamped ? pressed_ms - last.pressed_ms < std::uint64_t(kDoubleClick.count())
                                           : now - *last.at < kDoubleClick);
    if (last.message_id == message_id && quick) {
        // The time is left empty so that a third press cannot pair with the second: presses at 0,
        // 300 and 600 ms react once, and the one at 600 starts a new pair.
        view.chat.last_click = LastClick{message_id, std::nullopt};
        // The most recent emoji is used, or a thumbs up when there is none. Unlike
        // react_with_emoji, this does not record a use, so the recent list keeps its order.
        auto recent = recent_emoji_list(view.prefs.prefs, 1);
        std::string emoji = recent.empty() ? std::string("👍") : recent.front();
        const bool on = !own_reaction(view, channel_id, message_id, emoji);
        toggle_reaction(view, message_id, std::move(emoji), on);
        return;
    }
    view.chat.last_click = LastClick{message_id, now, pressed_ms};
}

// A box of 30 by 26 centred on the click: a click at (100, 50) gives one from (85, 37) to (115,
// 63).
AnchorBox add_reaction_anchor(float click_x, float click_y) {
    return AnchorBox{click_x - 15, click_y - 13, 30, 26};
}

}  // namespace tamvex

/*
 * Runs the sticker section of the settings window: it loads and changes packs, frames a picture as
 * a sticker and uploads it. The section's state lives in the settings window and is made and
 * dropped by sticker_frame_step. Network and image work runs in coroutines that keep the state's
 * generation number instead of a pointer, and look the state up again after waiting, since the
 * section may have closed or been reopened. A picture goes from the file dialog to the editor,
 * through preview renders, then through saving, upload, scan and adding to the pack, after which
 * the pack is reloaded. Changes to packs and uploads go on after the section closes; reloads and
 * previews belong to it.
 */
#include "app/stickers/commands.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/picker/commands.h"
#include "app/rest.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "net/upload.h"
#include "srv/invites.h"

#include "tfw/events.h"
#include "tfw/input.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamvex {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Counted from the end of the upload.
constexpr auto kScanDeadline = 180s;
// Waited between two polls while the scan is still pending.
constexpr auto kScanPause = 500ms;

// Lookups can be chained without checks: a missing key or a non-object gives a shared null, and
// asking that for a member gives null again. Otherwise the reference points into `object` and
// lasts no longer than it does.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A value of another type reads as an empty string, since get<std::string> on it would throw.
std::string text_member(const Json& object, std::string_view key) {
    const Json& v = member(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The replies of a state are wanted while the settings window holds a state of that generation.
StillWanted same_stickers(std::uint64_t generation) {
    return [generation](const AppView& v) {
        const StickerManagerState* s = sticker_state(v);
        return s && s->generation == generation;
    };
}

// Null when the section is closed or was reopened, because a new state has a new generation.
// Replies go through here so that an old one cannot write into a newer state.
StickerManagerState* state_of(AppView& view, std::uint64_t generation) {
    StickerManagerState* s = sticker_state(view);
    return s && s->generation == generation ? s : nullptr;
}

// The editor's own id is checked besides the generation: picking another picture replaces the
// editor within the same state, and a preview of the former picture must not land in it.
StickerImageEditor* editor_of(AppView& view, std::uint64_t generation, std::uint64_t editor_id) {
    StickerManagerState* s = state_of(view, generation);
    return s && s->editor && s->editor->id == editor_id ? &*s->editor : nullptr;
}

// 0 stands for no open pack.
std::int64_t open_pack_id(const StickerManagerState& s) {
    return s.open_pack ? json_positive_id(*s.open_pack, "id") : 0;
}

// The view is held weakly because the input hangs below it in the settings window; a strong
// pointer would keep the view alive through its own layer.
std::unique_ptr<tfw::TextInput> sticker_input(AppView& view, std::string_view placeholder) {
    auto in = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    in->set_placeholder(placeholder);
    std::weak_ptr<AppView> weak = view.weak_from_this();
    in->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    return in;
}

// Whatever is not one of the three names becomes DELETE, so a further method needs its own line
// here.
HttpMethod method_of(std::string_view name) {
    if (name == "POST") return HttpMethod::Post;
    if (name == "PATCH") return HttpMethod::Patch;
    if (name == "PUT") return HttpMethod::Put;
    return HttpMethod::Delete;
}

// The reload's answer: the packs with the pack asked for, or the notice's text.
struct PacksReply {
    std::vector<Json> packs;
    // Empty when no pack was asked for; applying such a reply closes the pack that was open.
    std::optional<Json> pack;
};

// A failure changes the notice alone: the lists and the open pack from the last good load stay on
// screen.
void apply_sticker_packs_reply(AppView& view, std::uint64_t generation,
                               std::expected<PacksReply, std::string> r) {
    StickerManagerState* s = state_of(view, generation);
    if (!s) return;
    s->loading = false;
    if (!r) {
        s->notice = r.error();
        view.notify();
        return;
    }
    // Read before the reply is moved in, to tell a reload of the same pack from a switch to
    // another.
    const std::int64_t before = open_pack_id(*s);
    const bool had = s->open_pack.has_value();
    // The rename field is rewritten when the open pack changes and left alone when it does not.
    // With pack 7 open, a reload of 7 keeps a half-typed name, a load of 9 puts in the name of 9,
    // and a load without a pack clears the field. sticker_frame_step carries the pending text into
    // the input.
    if (had && !r->pack)
        s->pending_rename_text = "";
    else if (r->pack && (!had || before != json_positive_id(*r->pack, "id")))
        s->pending_rename_text = text_member(*r->pack, "name");
    s->packs = std::move(r->packs);
    s->open_pack = std::move(r->pack);
    s->notice.reset();
    view.notify();
}

// What a load's request that ended says to the user when it failed (cut off, or refused); none
// when it was answered.
template <class Answer>
std::optional<std::string> load_failure(const Answer& answer) {
    if (!answer) return std::string("Загрузка прервана");
    if (!*answer) return (*answer).error().user_text();
    return std::nullopt;
}

// The list, then the pack asked for: each a request of its own, the second only while the state
// that asked still waits.
UiTask reload_steps(CommandTie tie, ApiClient api, std::uint64_t generation,
                    std::optional<std::int64_t> open) {
    // Capturing `tie` by reference works because the lambda and the tie both live in the
    // coroutine's frame, across its waits too.
    auto finish = [&tie, generation](std::expected<PacksReply, std::string> r) {
        if (auto v = tie.lock()) apply_sticker_packs_reply(*v, generation, std::move(r));
    };
    auto list_call = io::get(api, "/stickers");
    auto list = co_await std::move(list_call);
    if (tie.ended_by(list)) co_return;
    if (auto failed = load_failure(list)) {
        finish(std::unexpected(std::move(*failed)));
        co_return;
    }
    const Json& packs = member(**list, "packs");
    // The shape is checked before anything is applied, so a malformed reply leaves the shown list
    // as it was.
    if (!packs.is_array()) {
        finish(std::unexpected(std::string("Сервер вернул неверный список наборов")));
        co_return;
    }
    PacksReply reply;
    reply.packs.assign(packs.begin(), packs.end());
    if (!open) {
        finish(std::move(reply));
        co_return;
    }
    // A bad id fails the load as a whole: the list just fetched is dropped with it and the notice
    // is shown.
    if (*open < 1) {
        finish(std::unexpected(std::string("Некорректный ID набора")));
        co_return;
    }
    auto pack_call = io::get(api, "/stickers/packs/" + std::to_string(*open));
    auto pack = co_await std::move(pack_call);
    if (tie.ended_by(pack)) co_return;
    if (auto failed = load_failure(pack)) {
        finish(std::unexpected(std::move(*failed)));
        co_return;
    }
    const Json& p = member(**pack, "pack");
    // The pack must be the one asked for; a reply holding pack 9 to a request for 7 is refused.
    if (!p.is_object() || json_positive_id(p, "id") != *open) {
        finish(std::unexpected(std::string("Сервер вернул неверный набор")));
        co_return;
    }
    reply.pack = p;
    finish(std::move(reply));
}

// Ends a pack change. On success the confirmation and the emoji target are cleared, then the
// picker and the section's lists are loaded anew; on failure both stay, so the user can try again
// from the same place.
void apply_pack_action_reply(AppView& view, std::uint64_t generation, PackFollowUp follow_up,
                             std::optional<std::int64_t> was_open, std::expected<Json, std::string> r) {
    StickerManagerState* s = state_of(view, generation);
    if (!s) {
        // The section closed meanwhile: the packs still changed, and a failure still shows.
        if (r)
            load_picker_stickers(view);
        else
            view.set_status_string(std::move(r.error()));
        view.notify();
        return;
    }
    // Must come before the reload below, which does not start on a locked state.
    s->busy = false;
    if (!r) {
        s->notice = r.error();
        view.notify();
        return;
    }
    s->confirm = std::monostate{};
    s->tag_target.reset();
    // Left empty, the reload closes the open pack. ReloadSame keeps the one open when the request
    // was made, and OpenCreated opens the new one if the reply names a positive id.
    std::optional<std::int64_t> target;
    if (follow_up == PackFollowUp::ReloadSame) target = was_open;
    if (follow_up == PackFollowUp::OpenCreated)
        if (const std::int64_t id = json_positive_id(member(*r, "pack"), "id"); id > 0) target = id;
    load_picker_stickers(view);
    refresh_sticker_packs(view, target);
    play_ui_sound(view, "on");
    view.notify();
}

// The request was built by run_sticker_pack_action; this waits for it and hands on its outcome.
UiTask action_steps(CommandTie tie, IoCall<ApiResult> call, std::uint64_t generation, PackFollowUp follow_up,
                    std::optional<std::int64_t> was_open) {
    auto answer = co_await std::move(call);
    if (tie.ended_by(answer)) co_return;
    auto view = tie.lock();
    // Folds the three outcomes into two: cut off and refused both become a text for the user, and
    // an answer passes on its JSON.
    std::expected<Json, std::string> r = !answer ? std::unexpected(std::string("Запрос прерван"))
                                         : !*answer ? std::unexpected((*answer).error().user_text())
                                                    : std::expected<Json, std::string>(**answer);
    apply_pack_action_reply(*view, generation, follow_up, was_open, std::move(r));
}

// Blocking steps, each made here and awaited by a task.
IoCall<std::expected<StickerSource, std::string>> read_source_call(std::string path) {
    // The path moves into the job, which runs on another thread after this function has returned.
    return run_on_io_thread(IoLane::Waiting, [path = std::move(path)] { return read_sticker_source(path); });
}

// The job shares ownership of the picture and copies the parameters, so the editor may close or
// change its framing while the worker draws. The conversion to the premultiplied format is done
// there too, which spares the interface thread.
IoCall<QImage> preview_call(std::shared_ptr<const QImage> image, StickerRenderParams params) {
    return run_on_io_thread(IoLane::Quick, [image = std::move(image), params] {
        return render_sticker_image(*image, params).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
}

// Takes both by value: what is saved is the framing at the moment of upload, whatever happens to
// the editor later.
IoCall<std::expected<SavedStickerFile, std::string>> save_call(StickerSource source,
                                                               StickerRenderParams params) {
    return run_on_io_thread(
        IoLane::Waiting, [source = std::move(source), params] { return save_sticker_image(source, params); });
}

// Empties `file` of its name and bytes; the width and height stay readable.
std::shared_ptr<std::vector<UploadFile>> upload_files(SavedStickerFile& file) {
    auto files = std::make_shared<std::vector<UploadFile>>();
    files->push_back(UploadFile{std::move(file.file_name), std::move(file.bytes), {}});
    return files;
}

// Draws the editor's preview until the result matches the current framing. One such task serves an
// editor at a time: `rendering` stays true across the rounds, and refresh_sticker_preview starts
// nothing meanwhile.
UiTask preview_steps(CommandTie tie, std::uint64_t generation, std::uint64_t editor_id) {
    for (;;) {
        auto view = tie.lock();
        StickerImageEditor* ed = view ? editor_of(*view, generation, editor_id) : nullptr;
        if (!ed) co_return;
        // Compared after the wait. If revision 4 is being drawn while a drag moves on to 6,
        // picture 4 is dropped and the next round draws 6; 5 is not drawn at all.
        const std::uint64_t revision = ed->revision;
        auto call = preview_call(ed->source.image, ed->params);
        // Lets go of the view for the length of the wait, so a slow render does not keep it alive.
        // `ed` may dangle from here on, which is why both are looked up again below.
        view.reset();
        std::optional<QImage> image = co_await std::move(call);
        view = tie.lock();
        ed = view ? editor_of(*view, generation, editor_id) : nullptr;
        if (!ed) co_return;
        view->notify();
        // A framing changed while this one was drawn: it is never shown, the latest one is drawn next.
        if (ed->revision != revision) continue;
        // Cleared once the picture for the latest framing has come back or failed; upload_sticker
        // refuses until then.
        ed->rendering = false;
        // A failed render keeps the former preview and sets the notice.
        if (image)
            ed->preview = std::move(*image);
        else
            state_of(*view, generation)->notice = "Не удалось подготовить предпросмотр";
        co_return;
    }
}

// The section that started the upload may have closed meanwhile: then its notice goes to the
// status line and only the section's own refresh is dropped.
void apply_sticker_upload_reply(AppView& view, std::uint64_t generation, std::int64_t pack_id,
                                std::optional<std::string> error) {
    StickerManagerState* s = state_of(view, generation);
    // Must precede close_sticker_image_editor, which does nothing while the state is busy.
    if (s) s->busy = false;
    if (error) {
        // On failure the editor stays open with its framing and emoji, so the upload can be
        // repeated.
        if (s)
            s->notice = std::move(*error);
        else
            view.set_status_string(std::move(*error));
        view.notify();
        return;
    }
    if (s) {
        close_sticker_image_editor(view);
        refresh_sticker_packs(view, pack_id);
    }
    // The picker's list changed on the server whether or not the section is still open.
    load_picker_stickers(view);
    view.set_status_text("Стикер добавлен");
    view.notify();
}

// Empty when the entry has no scan object or its state is not a string.
std::string scan_state(const Json& entry) {
    return text_member(member(entry, "scan"), "s");
}

// Save, upload, wait for the scan, add to the pack: one request per step, tied to the session and
// the pack; closing the section does not stop it.
UiTask upload_steps(CommandTie tie, ApiClient api, StickerSource source, StickerRenderParams params,
                    std::string emoji, std::int64_t pack_id, std::uint64_t generation) {
    // Each ending that still has something to report goes through here; no error means the sticker
    // was added.
    auto finish = [&tie, generation, pack_id](std::optional<std::string> error) {
        if (auto v = tie.lock()) apply_sticker_upload_reply(*v, generation, pack_id, std::move(error));
    };
    auto save = save_call(std::move(source), params);
    auto saved = co_await std::move(save);
    if (!tie.lock()) co_return;
    if (!saved) {
        finish("Загрузка прервана");
        co_return;
    }
    if (!*saved) {
        finish(saved->error());
        co_return;
    }
    // The size of the saved picture, not of the source, goes into the request that adds the
    // sticker.
    const std::uint32_t w = (*saved)->width, h = (*saved)->height;
    auto send = io::upload(api, upload_files(**saved));
    auto uploaded = co_await std::move(send);
    if (tie.ended_by(uploaded)) co_return;
    if (auto failed = load_failure(uploaded)) {
        finish(std::move(failed));
        co_return;
    }
    const Json& files = member(**uploaded, "files");
    // A copy of its own, because each poll below writes its newer scan into it.
    Json entry = files.is_array() && !files.empty() ? files[0] : Json();
    const Json& file = member(entry, "file");
    // The id must be a string of 1 to 512 bytes, since the poll path and the last request are
    // built from it.
    if (!file.is_string() || file.get_ref<const std::string&>().empty() ||
        file.get_ref<const std::string&>().size() > 512) {
        finish("Сервер не вернул загруженный файл");
        co_return;
    }
    const std::string file_id = file.get<std::string>();
    const auto started = ui_scheduler().now();
    while (scan_state(entry) == "pending") {
        // Checked before each poll, so a poll begun just short of the limit is still waited for
        // and the total can run somewhat over.
        if (ui_scheduler().now() - started > kScanDeadline) {
            finish("Проверка на вирусы затянулась. Попробуй сохранить позже.");
            co_return;
        }
        // The id becomes part of the path, so it is encoded first.
        auto poll = io::get(api, "/scan/file/" + form_encode(file_id) + "?wait=10", IoLane::Waiting);
        auto scan = co_await std::move(poll);
        if (tie.ended_by(scan)) co_return;
        // A failed poll is no verdict: the wait goes on.
        if (scan && *scan && member(**scan, "scan").is_object()) entry["scan"] = (**scan)["scan"];
        // Skipped once a verdict is in. A failed poll leaves the entry pending, so the pause also
        // keeps repeated failures from turning into a tight loop.
        if (scan_state(entry) == "pending") co_await sleep_for(kScanPause);
        if (!tie.lock()) co_return;
    }
    const std::string verdict = scan_state(entry);
    if (verdict == "infected" || verdict == "blocked") {
        finish("Проверка сервера отклонила файл");
        co_return;
    }
    Json body{{"file", file_id}, {"emoji", emoji}, {"w", w}, {"h", h}};
    auto add = io::send(api, HttpMethod::Post, "/stickers/packs/" + std::to_string(pack_id) + "/stickers",
                        std::move(body));
    auto added = co_await std::move(add);
    if (tie.ended_by(added)) co_return;
    finish(load_failure(added));
}

// One change of the framing: nothing while busy; the revision moves and a preview follows.
template <class F>
void change_framing(AppView& view, F&& change) {
    StickerManagerState* s = sticker_state(view);
    if (s && s->busy) return;
    if (s && s->editor) {
        change(*s->editor);
        // Tells a render under way that its picture is outdated. It counts up even when a value
        // was already at its bound.
        s->editor->revision += 1;
    }
    // Starts a render if none is running; otherwise the running one sees the new revision and
    // draws again.
    refresh_sticker_preview(view);
    view.notify();
}

// Starts a reload; false when none could start.
bool start_sticker_reload(AppView& view, std::optional<std::int64_t> open) {
    // Leaves the redraw to the caller. A pending confirmation and emoji target are dropped,
    // because they refer to the lists about to be replaced.
    StickerManagerState* s = sticker_state(view);
    if (!s || s->locked()) return false;
    s->loading = true;
    s->notice.reset();
    s->confirm = std::monostate{};
    s->tag_target.reset();
    const std::uint64_t generation = s->generation;
    // The tie carries the generation, so this load is given up when the section closes; pack
    // changes and uploads use a tie without that condition.
    run_steps(view,
              reload_steps(CommandTie(view, same_stickers(generation)), view.session.api, generation, open));
    return true;
}

}  // namespace

// A reopened section gets a fresh number, which is how late replies to the former one are
// recognised.
StickerManagerState::StickerManagerState() : generation(next_sticker_id()) {}
StickerManagerState::~StickerManagerState() = default;

// One counter serves both states and editors, starting at 1, so a generation and an editor id do
// not coincide either.
std::uint64_t next_sticker_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

// Null when the settings window is not open or its sticker section has no state, so callers test
// it first.
StickerManagerState* sticker_state(AppView& view) {
    SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    return w && w->state ? w->state->stickers.get() : nullptr;
}

const StickerManagerState* sticker_state(const AppView& view) {
    const SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    return w && w->state ? w->state->stickers.get() : nullptr;
}

// Has to run while a frame is being built: it makes the state on entering the section, drops it on
// leaving, and moves pending texts into the inputs.
void sticker_frame_step(AppView& view) {
    SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    if (!w || !w->state) return;
    // Moving to another section discards the state, and with it the open editor and whatever was
    // typed.
    if (SettingsSection(w->section) != SettingsSection::Stickers) {
        w->state->stickers.reset();
        return;
    }
    if (!w->state->stickers) {
        auto s = std::make_unique<StickerManagerState>();
        s->new_pack_name_input = sticker_input(view, "Название нового набора");
        s->rename_input = sticker_input(view, "Название");
        s->emoji_input = sticker_input(view, "До трёх эмодзи");
        s->pack_id_input = sticker_input(view, "ID набора");
        w->state->stickers = std::move(s);
        // The frame being built already shows the reload under way: asking for another would
        // build and lay the whole window out again for nothing.
        start_sticker_reload(view, std::nullopt);
    }
    StickerManagerState& s = *w->state->stickers;
    // Replies set a pending text and leave the input alone; it is put in here.
    auto take = [](std::optional<std::string>& pending, tfw::TextInput& in) {
        if (!pending) return;
        const std::string t = std::move(*pending);
        // Emptied so that the text is applied once; otherwise the next frame would overwrite what
        // the user types after it.
        pending.reset();
        in.set_value(t);
    };
    take(s.pending_rename_text, *s.rename_input);
    take(s.pending_emoji_text, *s.emoji_input);
}

// Replies still on their way then find no state and fall back on the picker or the status line, or
// are dropped.
void close_sticker_section(AppView& view) {
    if (SettingsWindow* w = find_layer<SettingsWindow>(view.layers); w && w->state)
        w->state->stickers.reset();
}

// With the section closed the text is dropped.
void set_sticker_notice(AppView& view, std::string text) {
    if (StickerManagerState* s = sticker_state(view)) s->notice = std::move(text);
    view.notify();
}

// An empty `open` loads the list alone and closes the open pack.
void refresh_sticker_packs(AppView& view, std::optional<std::int64_t> open) {
    if (start_sticker_reload(view, open)) view.notify();
}

// Checks the action locally, then sends it. build_sticker_pack_request works from the open pack
// and the number of the user's own packs; its refusal is shown as a notice, with nothing sent and
// busy not set.
void run_sticker_pack_action(AppView& view, StickerPackAction action) {
    StickerManagerState* s = sticker_state(view);
    if (!s || s->locked()) return;
    const Json open = s->open_pack ? *s->open_pack : Json();
    std::optional<std::int64_t> was_open;
    // Taken now, as the user's pack at the time of the request is the one ReloadSame opens again.
    if (s->open_pack) was_open = open_pack_id(*s);
    const std::size_t own = std::size_t(std::count_if(s->packs.begin(), s->packs.end(), pack_is_own));
    auto request = build_sticker_pack_request(std::move(action), open, own);
    if (!request) {
        set_sticker_notice(view, request.error());
        return;
    }
    s->busy = true;
    const std::uint64_t generation = s->generation;
    auto call =
        io::send(view.session.api, method_of(request->method), request->path, std::move(request->body));
    // The tie has no condition on the section: apply_pack_action_reply must run after a close too,
    // to refresh the picker or show the error.
    run_steps(view, action_steps(CommandTie(view), std::move(call), generation,
                                 request->follow_up, was_open));
    view.notify();
}

void refresh_open_sticker_pack(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    if (!s) return;
    refresh_sticker_packs(view, s->open_pack ? std::optional(open_pack_id(*s)) : std::nullopt);
}

void open_sticker_pack_by_typed_id(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    // Text that does not parse gives a notice and leaves the open pack as it is.
    const auto id = s ? parse_pack_id_text(s->pack_id_input->value()) : std::nullopt;
    if (id)
        refresh_sticker_packs(view, *id);
    else
        set_sticker_notice(view, "Введи числовой ID набора");
}

// Records the question and sends nothing. `confirm` holds one question at a time, so this replaces
// a sticker removal being asked about.
void ask_delete_sticker_pack(AppView& view, std::int64_t pack_id) {
    StickerManagerState* s = sticker_state(view);
    if (s && !s->locked()) s->confirm = PackDeletion{pack_id};
    view.notify();
}

void ask_remove_sticker(AppView& view, std::int64_t sticker_id) {
    StickerManagerState* s = sticker_state(view);
    if (s && !s->locked()) s->confirm = StickerRemoval{sticker_id};
    view.notify();
}

void cancel_sticker_confirm(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    // While a request runs the question stays, so that a failure returns the user to it.
    if (s && !s->busy) s->confirm = std::monostate{};
    view.notify();
}

void start_sticker_emoji_edit(AppView& view, std::int64_t sticker_id, std::string emoji) {
    StickerManagerState* s = sticker_state(view);
    if (s && !s->locked()) {
        // Marks which sticker the emoji input now edits; upload_sticker reads the same input for a
        // new one.
        s->tag_target = sticker_id;
        s->emoji_input->set_value(emoji);
    }
    view.notify();
}

// Starts with the file dialog, then reads the picture on an I/O thread and opens an editor on it.
// Nothing changes in the state until the picture has been read.
void add_sticker_from_image(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    if (!s || s->locked() || !s->open_pack || !pack_is_own(*s->open_pack)) return;
    const Json& stickers = member(*s->open_pack, "stickers");
    // Asked before the dialog opens, so the user does not choose a picture that has no room in the
    // pack.
    if (stickers.is_array() && stickers.size() >= kMaxPackStickers) {
        set_sticker_notice(view, "В наборе уже 120 стикеров");
        return;
    }
    if (!view.chat.pick_files) return;
    const std::uint64_t generation = s->generation;
    const std::int64_t pack_id = open_pack_id(*s);
    // The picture is wanted while the same state has the same pack open and waits for nothing.
    StillWanted wanted = [generation, pack_id](const AppView& v) {
        const StickerManagerState* st = sticker_state(v);
        return st && st->generation == generation && !st->locked() && st->open_pack &&
               json_positive_id(*st->open_pack, "id") == pack_id;
    };
    view.chat.pick_files(
        OpenFilesRequest{.accept_label = "Выбрать изображение", .multiple = false},
        [tie = CommandTie(view, wanted), wanted,
         generation](std::expected<std::vector<std::string>, std::string> picked) {
            auto v = tie.lock();
            // A cancelled or failed choice ends here without a notice.
            if (!v || !picked || picked->empty()) return;
            run_command<std::expected<StickerSource, std::string>>(
                *v, read_source_call(picked->front()),
                [generation](AppView& a, std::optional<std::expected<StickerSource, std::string>> read) {
                    StickerManagerState* st = state_of(a, generation);
                    if (!st) return;
                    // An interrupted read is turned into an ordinary error, so the one branch
                    // below reports both.
                    if (!read) read.emplace(std::unexpected(std::string("Чтение прервано")));
                    if (!*read) {
                        st->notice = read->error();
                        a.notify();
                        return;
                    }
                    StickerImageEditor ed;
                    // A new id cuts off a preview still being drawn for the editor this one
                    // replaces.
                    ed.id = next_sticker_id();
                    ed.params.keep_gif = (*read)->is_gif;
                    ed.source = std::move(**read);
                    st->editor = std::move(ed);
                    // Goes through the pending text, so the input is emptied by the next
                    // sticker_frame_step.
                    st->pending_emoji_text = "";
                    st->notice.reset();
                    refresh_sticker_preview(a);
                    a.notify();
                },
                wanted);
        });
}

void refresh_sticker_preview(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    if (!s || !s->editor || s->editor->rendering) return;
    // Set before the task starts, so a second call finds a render under way and returns.
    s->editor->rendering = true;
    const std::uint64_t generation = s->generation, id = s->editor->id;
    run_steps(view, preview_steps(CommandTie(view, same_stickers(generation)), generation, id));
}

// Buttons change one parameter each and keep it in range; change_framing does the rest.
void press_sticker_control(AppView& view, StickerControl control) {
    change_framing(view, [control](StickerImageEditor& ed) {
        StickerRenderParams& p = ed.params;
        switch (control) {
            case StickerControl::KeepGif:
                p.keep_gif = !p.keep_gif;
                break;
            case StickerControl::Fit:
                p.cover = false;
                break;
            case StickerControl::Cover:
                p.cover = true;
                break;
            case StickerControl::ZoomOut:
                // Steps of 0.1 within 0.2 to 4: from 0.25 the next step lands on 0.2 and stays
                // there.
                p.zoom = std::max(p.zoom - 0.1f, 0.2f);
                break;
            case StickerControl::ZoomIn:
                p.zoom = std::min(p.zoom + 0.1f, 4.f);
                break;
            case StickerControl::Center:
                p.offset_x = p.offset_y = 0;
                break;
            case StickerControl::Outline:
                p.outline = !p.outline;
                break;
            case StickerControl::Thinner:
                // The width is unsigned, so 0 is tested before subtracting, which would wrap to a
                // huge number. 10 gives 9, while 3 and 0 both give 3; the upper bound is 24.
                p.line_width = std::max<std::uint32_t>(p.line_width > 0 ? p.line_width - 1 : 0, 3);
                break;
            case StickerControl::Thicker:
                p.line_width = std::min<std::uint32_t>(p.line_width + 1, 24);
                break;
        }
    });
}

void sticker_stage_press(AppView& view, QPointF pos) {
    StickerManagerState* s = sticker_state(view);
    if (!s || s->busy || !s->editor || s->editor->frozen()) return;
    // The position the first move of the drag is measured from.
    s->editor->drag_anchor = pos;
}

bool sticker_stage_move(AppView& view, QPointF pos, bool left_held) {
    StickerManagerState* s = sticker_state(view);
    if (!s || s->busy || !s->editor) return false;
    StickerImageEditor& ed = *s->editor;
    // The release may have happened outside the stage, so a move without the button ends the drag.
    if (!left_held) {
        ed.drag_anchor.reset();
        return false;
    }
    // The anchor follows the pointer even while the editor is frozen, so the picture does not jump
    // when dragging works again. Without a former anchor this move just sets one.
    const std::optional<QPointF> previous = std::exchange(ed.drag_anchor, pos);
    if (!previous || ed.frozen()) return false;
    const float width = ed.stage_bounds->valid ? float(ed.stage_bounds->rect.width()) : 280.f;
    // Turns pixels on screen into the picture's 512-wide units: on a 280-pixel stage, a 10-pixel
    // drag shifts the picture by about 18.3. 280 is assumed until the stage has valid bounds, and
    // the lower bound of 1 avoids dividing by zero.
    const float scale = 512.f / std::max(width, 1.f);
    const QPointF d = pos - *previous;
    change_framing(view, [&](StickerImageEditor& e) {
        e.params.offset_x = std::clamp(e.params.offset_x + float(d.x()) * scale, -4096.f, 4096.f);
        e.params.offset_y = std::clamp(e.params.offset_y + float(d.y()) * scale, -4096.f, 4096.f);
    });
    return true;
}

void sticker_stage_release(AppView& view) {
    if (StickerManagerState* s = sticker_state(view); s && s->editor) s->editor->drag_anchor.reset();
}

bool sticker_stage_wheel(AppView& view, float delta_y) {
    StickerManagerState* s = sticker_state(view);
    // A sideways scroll (Shift+wheel, a touchpad's swipe) is no zoom.
    if (!s || !s->editor || s->editor->frozen() || delta_y == 0) return false;
    // Answers as it does for a zoom, though nothing changes while a request runs.
    if (s->busy) return true;
    // A notch is one step of 1.08; a touchpad's many small deltas zoom by their share of one, or
    // a swipe would take a step per event and go from end to end at once.
    const float steps = delta_y / static_cast<float>(tfw::kWheelNotchPx);
    change_framing(view, [steps](StickerImageEditor& ed) {
        // Powers make the steps add up: half a notch multiplies by about 1.039, two halves give
        // 1.08, and the same distance back restores the zoom unless a bound cut it.
        ed.params.zoom = std::clamp(ed.params.zoom * std::pow(1.08f, steps), 0.2f, 4.f);
    });
    return true;
}

void upload_sticker(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    if (!s || s->locked() || !s->open_pack || !pack_is_own(*s->open_pack)) return;
    const std::int64_t pack_id = open_pack_id(*s);
    // While a render is under way the preview lags behind the framing, so uploading waits until it
    // has ended.
    if (pack_id < 1 || !s->editor || s->editor->rendering) return;
    // Checked before busy is set, so a refusal leaves the editor usable.
    auto emoji = validate_sticker_emoji(s->emoji_input->value());
    if (!emoji) {
        set_sticker_notice(view, emoji.error());
        return;
    }
    s->busy = true;
    const std::uint64_t generation = s->generation;
    // The source and parameters are copied into the task, which therefore does not need the editor
    // or the section to stay open.
    run_steps(view, upload_steps(CommandTie(view), view.session.api, s->editor->source, s->editor->params,
                                 std::move(*emoji), pack_id, generation));
    view.notify();
}

void close_sticker_image_editor(AppView& view) {
    StickerManagerState* s = sticker_state(view);
    // The editor stays during an upload, so a failure leaves the user's framing in place.
    if (!s || s->busy) return;
    s->editor.reset();
    view.notify();
}

}  // namespace tamvex

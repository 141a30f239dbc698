// The settings section "Стикеры": the pack list, the open pack with its stickers, and while a
// picture is framed the sticker image editor in its place.
#include "app/app_view.h"
#include "app/session/state.h"
#include "app/stickers/commands.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"

#include "tfw/input.h"
#include "util/bidi.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tamvex::ui {

using namespace tfw;
using Json = nlohmann::ordered_json;

namespace {

// Used both while s.locked() holds and when a size limit is reached. It is paint only: dimmed
// controls keep their press handlers.
constexpr float kLockedOpacity = 0.45f;

// Returns a reference into the object or to one shared static null, so nothing is copied and the
// result lives only as long as the object passed in. A non-object and an absent key both give that
// null, on which is_string() and is_array() are false, so callers can test the type without
// checking for the key first.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Points into the JSON rather than copying, so the pointer must not outlive the object. Null means
// the key is absent or holds another type; an empty string still gives a valid pointer, so callers
// that care about emptiness test for it separately.
const std::string* text_member(const Json& object, std::string_view key) {
    const Json& v = member(object, key);
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

Element hint(std::string text) {
    return rows::settings_row(rows::Hint{std::move(text)});
}

Element text_input(TextInput& in) {
    return input_box(in.has_focus()).child(input(in).flex1().min_w(0));
}

// One button under the fields of a card, at its own width.
Element button(rows::Button b) {
    return rows::settings_row(std::move(b)).self_align(Align::Start);
}

// Takes the element by value and hands it back, so a temporary can be wrapped right inside a
// child() call. Without dim the opacity is left untouched rather than set to 1.
Element when_dim(Element e, bool dim, float opacity) {
    if (dim) e.opacity(opacity);
    return e;
}

// Qt returns null when the application has no screen; the scale then falls back to 1, so
// thumbnails are still looked up at a usable size.
float display_scale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? float(screen->devicePixelRatio()) : 1.f;
}

// The outer box is 72 by 72 in every state, so a card keeps its layout while its picture goes from
// loading to ready or failed.
Element thumbnail(AppView& app, const Json& sticker) {
    const Palette& pal = palette();
    const std::string* file = text_member(sticker, "file");
    const ImageLookup pic =
        app.images ? lookup_sticker_thumbnail(*app.images, app.session.api.file_url(file ? *file : ""),
                                              display_scale())
                   : ImageLookup{};
    Element box = div().size(72).fixed().row().center();
    // Ready and Loading return from inside the switch. Failed breaks out of it and ends at the
    // icon below.
    switch (pic.state) {
        case ImageLookup::State::Ready:
            return box.child(img_of(pic).w_full().h_full());
        case ImageLookup::State::Loading:
            return box.child(div().w_full().h_full().bg(pal.tint(0.03f)));
        case ImageLookup::State::Failed:
            break;
    }
    return box.child(icon("sticker", 24, pal.fg_dim));
}

// Builds the card of one sticker. The position is counted from 1 and count is the size of the
// whole sticker array; own decides whether the row of editing buttons appears. The handlers
// capture the id and the emoji text by value, not references into the pack JSON, which may have
// been replaced by the time a button is pressed.
Element sticker_card(AppView& app, const StickerManagerState& s, const Json& sticker, std::size_t position,
                     std::size_t count, bool own) {
    const std::int64_t id = json_positive_id(sticker, "id");
    const std::string* emoji = text_member(sticker, "emoji");
    const std::string emoji_text = emoji ? *emoji : std::string();
    Element card = theme_card().gap(8);
    card.child(div()
                   .row()
                   .items_center()
                   .gap(14)
                   .child(thumbnail(app, sticker))
                   .child(div()
                              .col()
                              .flex1()
                              .min_w(0)
                              .gap(4)
                              .child(section_caption("Стикер " + std::to_string(position)))
                              .child(hint(emoji_text.empty() ? "Без эмодзи" : emoji_text))));
    if (own) {
        rows::Buttons row{.gap = 6, .wrap = true, .centered = false};
        // packs_page skips stickers with an id below 1, so this cast cannot wrap a negative
        // number. The id also keeps the element ids of one card apart from those of the next.
        const auto sid = std::uint64_t(id);
        // The first sticker gets no left arrow and the last no right one. With count 3, position 1
        // shows only →, position 2 both, and position 3 only ←; a lone sticker shows neither.
        if (position > 1)
            row.buttons.push_back({.id = indexed_id("stk-left", sid), .label = "←", .press = [&app, id] {
                                       run_sticker_pack_action(app, MoveSticker{id, -1});
                                   }});
        if (position < count)
            row.buttons.push_back({.id = indexed_id("stk-right", sid), .label = "→", .press = [&app, id] {
                                       run_sticker_pack_action(app, MoveSticker{id, 1});
                                   }});
        row.buttons.push_back(
            {.id = indexed_id("stk-tag", sid), .label = "Эмодзи", .press = [&app, id, emoji_text] {
                 start_sticker_emoji_edit(app, id, emoji_text);
             }});
        // confirm is a variant, so it holds one pending question at a time: a sticker removal and
        // a pack deletion cannot both be waiting. get_if gives null for the other alternatives,
        // and the id comparison keeps the yes/no pair on the one card that was asked about.
        const auto* removal = std::get_if<StickerRemoval>(&s.confirm);
        if (removal && removal->sticker_id == id) {
            row.buttons.push_back({.id = indexed_id("stk-rm-confirm", sid),
                                   .label = "Да, удалить",
                                   .press = [&app, id] { run_sticker_pack_action(app, RemoveSticker{id}); },
                                   .danger = true});
            row.buttons.push_back({.id = indexed_id("stk-rm-cancel", sid),
                                   .label = "Отмена",
                                   .press = [&app] { cancel_sticker_confirm(app); }});
        } else {
            row.buttons.push_back({.id = indexed_id("stk-rm", sid), .label = "Удалить…", .press = [&app, id] {
                                       ask_remove_sticker(app, id);
                                   }});
        }
        // The dimming goes on the row as a whole, so the buttons fade together while a command
        // holds the lock. The row is moved from here and must not be used afterwards.
        card.child(when_dim(rows::settings_row(std::move(row)), s.locked(), kLockedOpacity));
    }
    // There is one emoji_input for the page, not one per sticker, and the same field serves the
    // image editor. tag_target names the card it is drawn in, so at most one sticker id has it
    // open.
    if (s.tag_target && *s.tag_target == id) {
        card.child(text_input(*s.emoji_input));
        card.child(
            button({.id = indexed_id("stk-tag-save", std::uint64_t(id)),
                    .label = "Сохранить эмодзи",
                    .press = [&app, id] {
                        // The state is fetched again at press time instead of capturing s, because
                        // it may be gone by then. This also reads the text as it stands when the
                        // button is pressed, not as it was when the card was drawn.
                        if (StickerManagerState* st = sticker_state(app))
                            run_sticker_pack_action(app, SetStickerEmoji{id, st->emoji_input->value()});
                    }}));
    }
    return card;
}

// Draws the head of the open pack in one of two shapes. An own pack gets renaming, adding a
// picture and deletion in two steps; someone else's pack gets its author and a single button that
// adds it to the user's list or takes it out.
Element pack_card(AppView& app, const StickerManagerState& s, const Json& pack) {
    const std::int64_t open_id = json_positive_id(pack, "id");
    const Json& stickers = member(pack, "stickers");
    // A pack whose stickers are absent or not an array counts as empty, so the caption shows 0 and
    // the limit check below still works.
    const std::size_t count = stickers.is_array() ? stickers.size() : 0;
    const std::string* name = text_member(pack, "name");
    // With 7 stickers the caption ends in "7/120". The 120 is plain text and does not follow
    // kMaxPackStickers, so a change of the limit has to be made in both places.
    Element card = theme_card().gap(8).child(
        section_caption((name ? *name : std::string("Набор")) + " · " + std::to_string(count) + "/120"));
    if (pack_is_own(pack)) {
        card.child(text_input(*s.rename_input));
        card.child(
            button({.id = "stk-rename", .label = "Сохранить название", .press = [&app, open_id] {
                        if (StickerManagerState* st = sticker_state(app))
                            run_sticker_pack_action(app, RenamePack{open_id, st->rename_input->value()});
                    }}));
        // The comparison and the lock are joined before the ?: applies, so either one dims the
        // button. A count equal to kMaxPackStickers already counts as full.
        card.child(button({.id = "stk-add-image",
                           .label = "Добавить стикер из картинки",
                           .press = [&app] { add_sticker_from_image(app); },
                           .opacity = count >= kMaxPackStickers || s.locked() ? kLockedOpacity : 1.f}));
        const auto* deletion = std::get_if<PackDeletion>(&s.confirm);
        // The question is shown only when it was asked about the pack that is open now. After
        // switching to another pack, a question left from the earlier one does not appear under
        // the wrong name.
        if (deletion && deletion->pack_id == open_id) {
            card.child(
                hint("Удалить набор у всех пользователей? Уже отправленные стикеры останутся "
                     "картинками. Отменить удаление нельзя."));
            card.child(rows::settings_row(rows::Buttons{
                .buttons = {{.id = "stk-delete-confirm",
                             .label = "Да, удалить набор",
                             .press = [&app, open_id] { run_sticker_pack_action(app, DeletePack{open_id}); },
                             .danger = true},
                            {.id = "stk-delete-cancel",
                             .label = "Отмена",
                             .press = [&app] { cancel_sticker_confirm(app); }}},
                .centered = false}));
        } else {
            card.child(button({.id = "stk-delete-pack",
                               .label = "Удалить набор…",
                               .press = [&app, open_id] { ask_delete_sticker_pack(app, open_id); },
                               .danger = true}));
        }
    } else {
        const std::string* display = text_member(pack, "owner_display");
        const std::string* login = text_member(pack, "owner_login");
        // A display name that is present and not empty wins, then the login, then a dash. An empty
        // display name with login "ann" therefore gives "ann".
        const std::string owner = display && !display->empty() ? *display : login ? *login : std::string("—");
        card.child(hint("Автор: " + isolated(owner)));
        bool installed = false;
        // Installed means that the open pack's id is also in the user's own list. A pack opened by
        // ID may be absent from it, which is when the button offers to add it.
        for (const Json& p : s.packs) installed = installed || json_positive_id(p, "id") == open_id;
        card.child(button({.id = "stk-install",
                           .label = installed ? "Убрать из моих наборов" : "Добавить набор",
                           .press = [&app, open_id, installed] {
                               // Sends the opposite of the value captured when the button was
                               // drawn, so a press does what its label said even if the list has
                               // changed in between.
                               run_sticker_pack_action(app, SetPackInstalled{open_id, !installed});
                           }}));
    }
    return card;
}

// Lays the page out from top to bottom: heading, notice, refresh, new pack, opening by ID, the
// pack chips, and then the open pack with its sticker cards. It changes no state itself; the
// buttons call commands, and their results show when the page is drawn again.
Element packs_page(AppView& app, const StickerManagerState& s) {
    // Counts only the user's own packs. Packs added from other people are in the same list but do
    // not use up the limit for creating new ones.
    const std::size_t own = std::size_t(std::count_if(s.packs.begin(), s.packs.end(), pack_is_own));
    // 0 stands for no open pack. Chips are made only for ids from 1 up, so none can look selected
    // by accident.
    const std::int64_t open_id = s.open_pack ? json_positive_id(*s.open_pack, "id") : 0;
    std::vector<rows::Row> r;
    r.push_back(rows::Custom{text("Стикеры").text_size(25).weight(600).color(palette().fg)});
    r.push_back(
        rows::Hint{"Свои наборы можно редактировать здесь или открыть редактор из пикера. Набор доступен "
                   "любому, кто получил из него стикер."});
    // The notice carries the fixed id stk-notice, which editor_page gives to its own notice as
    // well.
    if (s.notice) r.push_back(rows::Custom{theme_card().id("stk-notice").child(hint(*s.notice))});
    r.push_back(rows::Buttons{.buttons = {{.id = "stk-refresh",
                                           .label = s.loading ? "Обновляется…" : "Обновить",
                                           .press = [&app] { refresh_open_sticker_pack(app); }}}});
    r.push_back(rows::Custom{
        theme_card()
            .gap(9)
            .child(section_caption("Новый набор · " + std::to_string(own) + "/30"))
            .child(text_input(*s.new_pack_name_input))
            .child(button({.id = "stk-new-pack",
                           .label = s.locked() ? "Подожди…" : "Создать набор",
                           .press =
                               [&app] {
                                   if (StickerManagerState* st = sticker_state(app))
                                       run_sticker_pack_action(app,
                                                               CreatePack{st->new_pack_name_input->value()});
                               },
                           .opacity = s.locked() || own >= kMaxOwnPacks ? kLockedOpacity : 1.f}))});
    r.push_back(rows::Custom{theme_card()
                                 .gap(8)
                                 .child(section_caption("Открыть набор по ID"))
                                 .child(text_input(*s.pack_id_input))
                                 .child(button({.id = "stk-open-pack", .label = "Открыть", .press = [&app] {
                                                    open_sticker_pack_by_typed_id(app);
                                                }}))});
    Element list = theme_card().id("stk-list").gap(5).child(section_caption("Мои и добавленные наборы"));
    // Loading is tested first, so the page does not claim there are no packs before the load has
    // finished. Packs already known are still drawn as chips below this line.
    if (s.loading)
        list.child(hint("Загружаю…"));
    else if (s.packs.empty())
        list.child(hint("Пока нет наборов. Создай свой или добавь набор по ID."));
    Element chips = div().row().wrap().gap(6);
    for (const Json& p : s.packs) {
        const std::int64_t id = json_positive_id(p, "id");
        if (id < 1) continue;
        const std::string* name = text_member(p, "name");
        // An own pack "Cats" with id 42 reads "Мой · Cats · #42". The first operand is wrapped in
        // std::string because + does not join two character pointers.
        const std::string label = std::string(pack_is_own(p) ? "Мой · " : "") +
                                  (name ? *name : std::string("Без названия")) + " · #" + std::to_string(id);
        // Picking a chip asks for a refresh with that pack's id. The highlight follows open_pack,
        // so it moves once the state holds the picked pack, not at the press itself.
        chips.child(
            when_dim(rows::settings_row(rows::Chip{.id = indexed_id("stk-pack", std::uint64_t(id)),
                                                   .label = label,
                                                   .selected = open_id == id,
                                                   .pick = [&app, id] { refresh_sticker_packs(app, id); }}),
                     s.locked(), kLockedOpacity));
    }
    list.child(std::move(chips));
    r.push_back(rows::Custom{std::move(list)});
    if (s.open_pack) {
        const Json& pack = *s.open_pack;
        r.push_back(rows::Custom{pack_card(app, s, pack)});
        const Json& stickers = member(pack, "stickers");
        // Positions come from the place in the raw array, so an entry skipped for its id leaves a
        // gap in the numbering. If the second of three entries has no valid id, the cards read 1
        // and 3, and both still get 3 as the count.
        if (stickers.is_array())
            for (std::size_t i = 0; i < stickers.size(); ++i)
                if (json_positive_id(stickers[i], "id") >= 1)
                    r.push_back(rows::Custom{
                        sticker_card(app, s, stickers[i], i + 1, stickers.size(), pack_is_own(pack))});
    }
    return rows::settings_page(std::move(r)).id("stk-page");
}

// Draws the square in which the picture is framed and passes pointer input on to the
// sticker_stage_ functions. The layers depend on order: the checkerboard is added first and the
// preview after it, so the squares show through where the picture is transparent.
Element crop_stage(AppView& app, const StickerImageEditor& ed) {
    const Palette& pal = palette();
    Element stage =
        div("stk-crop-stage").relative().size(280).fixed().overflow_hidden().border(1, pal.border);
    // 14 squares of 20 cover the 280 of the stage exactly: the last starts at 20 * 13 = 260. The
    // parity of r + c alternates the two colours along rows and columns alike.
    for (int r = 0; r < 14; ++r)
        for (int c = 0; c < 14; ++c)
            stage.child(div()
                            .absolute()
                            .left(float(20 * c))
                            .top(float(20 * r))
                            .size(20)
                            .bg(pal.checker[(r + c) % 2]));
    // The preview is stretched over the stage. Until there is one, the bare checkerboard is shown,
    // and the handlers below are attached all the same.
    if (ed.preview) stage.child(img(*ed.preview).absolute().left(0).top(0).w_full().h_full());
    // The stage's own box (border included) maps pointer pixels to canvas pixels.
    stage.bounds(ed.stage_bounds)
        .cursor_pointer()
        .on_mouse_down([&app](MouseEvent& e) {
            // Other buttons are left to pass through. A left press is kept from the elements
            // around the stage, so they do not react to the start of a drag.
            if (e.button != Qt::LeftButton) return;
            e.stop_propagation();
            sticker_stage_press(app, e.pos);
        })
        .on_mouse_move(
            [&app](MouseEvent& e) { return sticker_stage_move(app, e.pos, e.button == Qt::LeftButton); })
        .on_mouse_up([&app](MouseEvent& e) {
            // Matches the filter on press: letting go of another button in the middle of a drag
            // does not end it.
            if (e.button == Qt::LeftButton) sticker_stage_release(app);
        })
        .on_wheel([&app](WheelEvent& e) {
            // The wheel event is swallowed only when the stage made use of it. Otherwise it
            // travels on, and an enclosing scroll area can still take it.
            if (sticker_stage_wheel(app, float(e.delta.y()))) e.stop_propagation();
        });
    return stage;
}

// Turns a control into a press handler, so the editor's buttons and toggles share the one entry
// point press_sticker_control. The control is captured by value, as the argument is gone when the
// handler runs.
rows::Action control(AppView& app, StickerControl c) {
    return [&app, c] { press_sticker_control(app, c); };
}

rows::Toggle control_toggle(AppView& app, std::string_view id, std::string_view title,
                            std::string_view description, bool on, StickerControl c) {
    // The new value offered by flip is ignored. The command receives just the control, and the
    // toggle shows whatever ed.params holds at the next draw.
    return {.id = id, .title = title, .description = description, .on = on, .flip = [&app, c](bool) {
                press_sticker_control(app, c);
            }};
}

// The editor's step buttons ("−", "+", ...): a row of plain buttons at the top of the row.
rows::Buttons step_buttons(std::vector<rows::Button> buttons) {
    return {.buttons = std::move(buttons), .gap = 6, .centered = false};
}

// Lays out the editor with the stage on the left and its controls on the right. The parameters are
// only read here: a press goes through press_sticker_control or the stage, and the changed values
// come back with the next draw.
Element editor_page(AppView& app, const StickerManagerState& s, const StickerImageEditor& ed) {
    const StickerRenderParams& p = ed.params;
    Element controls = div().col().gap(10).flex1().min_w(0);
    // Offered for GIF sources only, and placed outside the frozen() check, so it stays within
    // reach while the framing controls below are hidden.
    if (ed.source.is_gif)
        controls.child(rows::settings_row(control_toggle(app, "stk-gif", "Сохранить анимацию",
                                                         "GIF как есть, до 2 МБ, без обрезки", p.keep_gif,
                                                         StickerControl::KeepGif)));
    if (!ed.frozen()) {
        // Both chips reflect the one flag p.cover, so exactly one of them is selected.
        controls.child(
            rows::settings_row(rows::Chips{.chips = {{.id = "stk-fit",
                                                      .label = "Вписать",
                                                      .selected = !p.cover,
                                                      .pick = control(app, StickerControl::Fit)},
                                                     {.id = "stk-cover",
                                                      .label = "Заполнить",
                                                      .selected = p.cover,
                                                      .pick = control(app, StickerControl::Cover)}}}));
        // lround is needed because the float can fall just short of the intended step. A zoom of
        // 1.15f times 100 is about 114.999998, which truncation would show as 114% and rounding
        // shows as 115%.
        controls.child(
            section_caption("Масштаб: " + std::to_string(unsigned(std::lround(double(p.zoom) * 100))) + "%"));
        controls.child(rows::settings_row(step_buttons(
            {{.id = "stk-zoom-minus", .label = "−", .press = control(app, StickerControl::ZoomOut)},
             {.id = "stk-zoom-plus", .label = "+", .press = control(app, StickerControl::ZoomIn)},
             {.id = "stk-center", .label = "По центру", .press = control(app, StickerControl::Center)}})));
        controls.child(rows::settings_row(control_toggle(app, "stk-outline", "Белая обводка",
                                                         "Контур вокруг непрозрачных частей картинки",
                                                         p.outline, StickerControl::Outline)));
        // The width and its step buttons mean something only with the outline on, so they go away
        // together with it.
        if (p.outline) {
            controls.child(section_caption("Толщина обводки: " + std::to_string(p.line_width) + " px"));
            controls.child(rows::settings_row(step_buttons(
                {{.id = "stk-line-minus", .label = "−", .press = control(app, StickerControl::Thinner)},
                 {.id = "stk-line-plus", .label = "+", .press = control(app, StickerControl::Thicker)}})));
        }
    }
    controls.child(section_caption("Эмодзи · до трёх"));
    controls.child(text_input(*s.emoji_input));
    controls.child(
        hint("Тяни картинку мышью; колесо меняет масштаб. Результат — квадрат 512×512 с "
             "прозрачностью; GIF можно оставить анимированным."));
    std::vector<rows::Row> r;
    r.push_back(rows::Custom{section_caption("Редактор стикера")});
    r.push_back(rows::Custom{
        div().row().items_start().gap(14).child(crop_stage(app, ed)).child(std::move(controls))});
    if (s.notice) r.push_back(rows::Custom{hint(*s.notice).id("stk-notice")});
    // An upload takes precedence over rendering in the label. Either state dims the save button,
    // while cancel dims for the upload alone, since rendering a preview is no reason to hold the
    // user back.
    const char* save = s.busy ? "Загружаю…" : ed.rendering ? "Готовлю предпросмотр…" : "Добавить стикер";
    r.push_back(rows::Buttons{.buttons = {{.id = "stk-image-save",
                                           .label = save,
                                           .press = [&app] { upload_sticker(app); },
                                           .look = rows::ButtonLook::Primary,
                                           .opacity = s.busy || ed.rendering ? 0.5f : 1.f},
                                          {.id = "stk-image-cancel",
                                           .label = "Отмена",
                                           .press = [&app] { close_sticker_image_editor(app); },
                                           .opacity = s.busy ? 0.5f : 1.f}},
                              .centered = false});
    return rows::settings_page(std::move(r), {.gap = 14}).id("stk-editor");
}

}  // namespace

Element render_settings_stickers(AppView& app) {
    const StickerManagerState* s = sticker_state(app);
    // The state is made by the frame's first step; until then the page stands empty.
    if (!s) return rows::settings_page({}).id("stk-page");
    // The editor comes first, so the pack list stays hidden for as long as a picture is being
    // framed and returns once editor is empty.
    if (s->editor) return editor_page(app, *s, *s->editor);
    return packs_page(app, *s);
}

}  // namespace tamvex::ui

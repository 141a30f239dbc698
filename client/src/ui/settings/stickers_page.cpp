// The settings section "Стикеры": the pack list, the open pack with its stickers, and while a
// picture is framed the sticker image editor in its place.
#include "app/app_view.h"
#include "app/session/state.h"
#include "app/stickers/commands.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/cards.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/settings.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"

#include "tfw/input.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <string>

namespace tamvex::ui {

using namespace tfw;
using Json = nlohmann::ordered_json;

namespace {

constexpr float kLockedOpacity = 0.45f;

const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

const std::string* text_member(const Json& object, std::string_view key) {
    const Json& v = member(object, key);
    return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

Hsla danger_text() {
    return palette().danger;
}

Element text_input(TextInput& in) {
    return input_box(in.has_focus()).child(input(in).flex1().min_w(0));
}

Element when_dim(Element e, bool dim, float opacity) {
    if (dim) e.opacity(opacity);
    return e;
}

float display_scale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? float(screen->devicePixelRatio()) : 1.f;
}

Element thumbnail(AppView& app, const Json& sticker) {
    const Palette& pal = palette();
    const std::string* file = text_member(sticker, "file");
    const ImageLookup pic =
        app.images ? lookup_sticker_thumbnail(*app.images, app.session.api.file_url(file ? *file : ""),
                                              display_scale())
                   : ImageLookup{};
    Element box = div().size(72).fixed().row().center();
    switch (pic.state) {
        case ImageLookup::State::Ready:
            return box.child(img(pic.image).w_full().h_full());
        case ImageLookup::State::Loading:
            return box.child(div().w_full().h_full().bg(pal.tint(0.03f)));
        case ImageLookup::State::Failed:
            break;
    }
    return box.child(icon("sticker", 24, pal.fg_dim));
}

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
                              .child(settings_hint(emoji_text.empty() ? "Без эмодзи" : emoji_text, false))));
    if (own) {
        Element row = div().row().wrap().gap(6);
        const auto sid = std::uint64_t(id);
        if (position > 1)
            row.child(settings_button_indexed("stk-left", sid, "←").on_click([&app, id](ClickEvent&) {
                run_sticker_pack_action(app, MoveSticker{id, -1});
            }));
        if (position < count)
            row.child(settings_button_indexed("stk-right", sid, "→").on_click([&app, id](ClickEvent&) {
                run_sticker_pack_action(app, MoveSticker{id, 1});
            }));
        row.child(
            settings_button_indexed("stk-tag", sid, "Эмодзи").on_click([&app, id, emoji_text](ClickEvent&) {
                start_sticker_emoji_edit(app, id, emoji_text);
            }));
        const auto* removal = std::get_if<StickerRemoval>(&s.confirm);
        if (removal && removal->sticker_id == id) {
            row.child(
                settings_button_indexed("stk-rm-confirm", sid, "Да, удалить")
                    .color(danger_text())
                    .on_click([&app, id](ClickEvent&) { run_sticker_pack_action(app, RemoveSticker{id}); }));
            row.child(settings_button_indexed("stk-rm-cancel", sid, "Отмена").on_click([&app](ClickEvent&) {
                cancel_sticker_confirm(app);
            }));
        } else {
            row.child(settings_button_indexed("stk-rm", sid, "Удалить…").on_click([&app, id](ClickEvent&) {
                ask_remove_sticker(app, id);
            }));
        }
        card.child(when_dim(std::move(row), s.locked(), kLockedOpacity));
    }
    if (s.tag_target && *s.tag_target == id) {
        card.child(text_input(*s.emoji_input));
        card.child(settings_button_indexed("stk-tag-save", std::uint64_t(id), "Сохранить эмодзи")
                       .self_align(Align::Start)
                       .on_click([&app, id](ClickEvent&) {
                           if (StickerManagerState* st = sticker_state(app))
                               run_sticker_pack_action(app, SetStickerEmoji{id, st->emoji_input->value()});
                       }));
    }
    return card;
}

Element pack_card(AppView& app, const StickerManagerState& s, const Json& pack) {
    const std::int64_t open_id = json_positive_id(pack, "id");
    const Json& stickers = member(pack, "stickers");
    const std::size_t count = stickers.is_array() ? stickers.size() : 0;
    const std::string* name = text_member(pack, "name");
    Element card = theme_card().gap(8).child(
        section_caption((name ? *name : std::string("Набор")) + " · " + std::to_string(count) + "/120"));
    if (pack_is_own(pack)) {
        card.child(text_input(*s.rename_input));
        card.child(settings_button("stk-rename", "Сохранить название")
                       .self_align(Align::Start)
                       .on_click([&app, open_id](ClickEvent&) {
                           if (StickerManagerState* st = sticker_state(app))
                               run_sticker_pack_action(app, RenamePack{open_id, st->rename_input->value()});
                       }));
        card.child(
            when_dim(settings_button("stk-add-image", "Добавить стикер из картинки").self_align(Align::Start),
                     count >= kMaxPackStickers || s.locked(), kLockedOpacity)
                .on_click([&app](ClickEvent&) { add_sticker_from_image(app); }));
        const auto* deletion = std::get_if<PackDeletion>(&s.confirm);
        if (deletion && deletion->pack_id == open_id) {
            card.child(
                settings_hint("Удалить набор у всех пользователей? Уже отправленные стикеры останутся "
                              "картинками. Отменить удаление нельзя.",
                              false));
            card.child(
                div()
                    .row()
                    .gap(8)
                    .child(settings_button("stk-delete-confirm", "Да, удалить набор")
                               .color(danger_text())
                               .on_click([&app, open_id](ClickEvent&) {
                                   run_sticker_pack_action(app, DeletePack{open_id});
                               }))
                    .child(settings_button("stk-delete-cancel", "Отмена").on_click([&app](ClickEvent&) {
                        cancel_sticker_confirm(app);
                    })));
        } else {
            card.child(
                settings_button("stk-delete-pack", "Удалить набор…")
                    .self_align(Align::Start)
                    .color(danger_text())
                    .on_click([&app, open_id](ClickEvent&) { ask_delete_sticker_pack(app, open_id); }));
        }
    } else {
        const std::string* display = text_member(pack, "owner_display");
        const std::string* login = text_member(pack, "owner_login");
        const std::string owner = display && !display->empty() ? *display : login ? *login : std::string("—");
        card.child(settings_hint("Автор: " + owner, false));
        bool installed = false;
        for (const Json& p : s.packs) installed = installed || json_positive_id(p, "id") == open_id;
        card.child(settings_button("stk-install", installed ? "Убрать из моих наборов" : "Добавить набор")
                       .self_align(Align::Start)
                       .on_click([&app, open_id, installed](ClickEvent&) {
                           run_sticker_pack_action(app, SetPackInstalled{open_id, !installed});
                       }));
    }
    return card;
}

Element packs_page(AppView& app, const StickerManagerState& s) {
    const std::size_t own = std::size_t(std::count_if(s.packs.begin(), s.packs.end(), pack_is_own));
    const std::int64_t open_id = s.open_pack ? json_positive_id(*s.open_pack, "id") : 0;
    Element page = div("stk-page").col().gap(12).w(620).max_w(pct(100));
    page.child(text("Стикеры").text_size(25).weight(600).color(palette().fg));
    page.child(
        settings_hint("Свои наборы можно редактировать здесь или открыть редактор из пикера. Набор доступен "
                      "любому, кто получил из него стикер.",
                      false));
    if (s.notice) page.child(theme_card().id("stk-notice").child(settings_hint(*s.notice, false)));
    page.child(settings_button("stk-refresh", s.loading ? "Обновляется…" : "Обновить")
                   .self_align(Align::Start)
                   .on_click([&app](ClickEvent&) { refresh_open_sticker_pack(app); }));
    page.child(theme_card()
                   .gap(9)
                   .child(section_caption("Новый набор · " + std::to_string(own) + "/30"))
                   .child(text_input(*s.new_pack_name_input))
                   .child(when_dim(settings_button("stk-new-pack", s.locked() ? "Подожди…" : "Создать набор")
                                       .self_align(Align::Start),
                                   s.locked() || own >= kMaxOwnPacks, kLockedOpacity)
                              .on_click([&app](ClickEvent&) {
                                  if (StickerManagerState* st = sticker_state(app))
                                      run_sticker_pack_action(app,
                                                              CreatePack{st->new_pack_name_input->value()});
                              })));
    page.child(theme_card()
                   .gap(8)
                   .child(section_caption("Открыть набор по ID"))
                   .child(text_input(*s.pack_id_input))
                   .child(settings_button("stk-open-pack", "Открыть")
                              .self_align(Align::Start)
                              .on_click([&app](ClickEvent&) { open_sticker_pack_by_typed_id(app); })));
    Element list = theme_card().id("stk-list").gap(5).child(section_caption("Мои и добавленные наборы"));
    if (s.loading)
        list.child(settings_hint("Загружаю…", false));
    else if (s.packs.empty())
        list.child(settings_hint("Пока нет наборов. Создай свой или добавь набор по ID.", false));
    Element chips = div().row().wrap().gap(6);
    for (const Json& p : s.packs) {
        const std::int64_t id = json_positive_id(p, "id");
        if (id < 1) continue;
        const std::string* name = text_member(p, "name");
        const std::string label = std::string(pack_is_own(p) ? "Мой · " : "") +
                                  (name ? *name : std::string("Без названия")) + " · #" + std::to_string(id);
        chips.child(when_dim(settings_chip_indexed("stk-pack", std::uint64_t(id), label, open_id == id),
                             s.locked(), kLockedOpacity)
                        .on_click([&app, id](ClickEvent&) { refresh_sticker_packs(app, id); }));
    }
    list.child(std::move(chips));
    page.child(std::move(list));
    if (s.open_pack) {
        const Json& pack = *s.open_pack;
        page.child(pack_card(app, s, pack));
        const Json& stickers = member(pack, "stickers");
        if (stickers.is_array())
            for (std::size_t i = 0; i < stickers.size(); ++i)
                if (json_positive_id(stickers[i], "id") >= 1)
                    page.child(sticker_card(app, s, stickers[i], i + 1, stickers.size(), pack_is_own(pack)));
    }
    return page;
}

Element crop_stage(AppView& app, const StickerImageEditor& ed) {
    const Palette& pal = palette();
    Element stage =
        div("stk-crop-stage").relative().size(280).fixed().overflow_hidden().border(1, pal.border);
    for (int r = 0; r < 14; ++r)
        for (int c = 0; c < 14; ++c)
            stage.child(div()
                            .absolute()
                            .left(float(20 * c))
                            .top(float(20 * r))
                            .size(20)
                            .bg(pal.checker[(r + c) % 2]));
    if (ed.preview) stage.child(img(*ed.preview).absolute().left(0).top(0).w_full().h_full());
    // The stage's own box (border included) maps pointer pixels to canvas pixels.
    stage.bounds(ed.stage_bounds)
        .cursor_pointer()
        .on_mouse_down([&app](MouseEvent& e) {
            if (e.button != Qt::LeftButton) return;
            e.stop_propagation();
            sticker_stage_press(app, e.pos);
        })
        .on_mouse_move(
            [&app](MouseEvent& e) { return sticker_stage_move(app, e.pos, e.button == Qt::LeftButton); })
        .on_mouse_up([&app](MouseEvent& e) {
            if (e.button == Qt::LeftButton) sticker_stage_release(app);
        })
        .on_wheel([&app](WheelEvent& e) {
            if (sticker_stage_wheel(app, float(e.delta.y()))) e.stop_propagation();
        });
    return stage;
}

Element control(Element e, AppView& app, StickerControl c) {
    return e.on_click([&app, c](ClickEvent&) { press_sticker_control(app, c); });
}

Element editor_page(AppView& app, const StickerManagerState& s, const StickerImageEditor& ed) {
    const StickerRenderParams& p = ed.params;
    Element controls = div().col().gap(10).flex1().min_w(0);
    if (ed.source.is_gif)
        controls.child(control(settings_toggle_row("stk-gif", "Сохранить анимацию",
                                                   "GIF как есть, до 2 МБ, без обрезки", p.keep_gif),
                               app, StickerControl::KeepGif));
    if (!ed.frozen()) {
        controls.child(
            div()
                .row()
                .gap(6)
                .child(control(settings_chip("stk-fit", "Вписать", !p.cover), app, StickerControl::Fit))
                .child(
                    control(settings_chip("stk-cover", "Заполнить", p.cover), app, StickerControl::Cover)));
        controls.child(
            section_caption("Масштаб: " + std::to_string(unsigned(std::lround(double(p.zoom) * 100))) + "%"));
        controls.child(
            div()
                .row()
                .gap(6)
                .child(control(settings_button("stk-zoom-minus", "−"), app, StickerControl::ZoomOut))
                .child(control(settings_button("stk-zoom-plus", "+"), app, StickerControl::ZoomIn))
                .child(control(settings_button("stk-center", "По центру"), app, StickerControl::Center)));
        controls.child(control(settings_toggle_row("stk-outline", "Белая обводка",
                                                   "Контур вокруг непрозрачных частей картинки", p.outline),
                               app, StickerControl::Outline));
        if (p.outline) {
            controls.child(section_caption("Толщина обводки: " + std::to_string(p.line_width) + " px"));
            controls.child(
                div()
                    .row()
                    .gap(6)
                    .child(control(settings_button("stk-line-minus", "−"), app, StickerControl::Thinner))
                    .child(control(settings_button("stk-line-plus", "+"), app, StickerControl::Thicker)));
        }
    }
    controls.child(section_caption("Эмодзи · до трёх"));
    controls.child(text_input(*s.emoji_input));
    controls.child(
        settings_hint("Тяни картинку мышью; колесо меняет масштаб. Результат — квадрат 512×512 с "
                      "прозрачностью; GIF можно оставить анимированным.",
                      false));
    Element page = div("stk-editor").col().gap(14).w(620).max_w(pct(100));
    page.child(section_caption("Редактор стикера"));
    page.child(div().row().items_start().gap(14).child(crop_stage(app, ed)).child(std::move(controls)));
    if (s.notice) page.child(settings_hint(*s.notice, false).id("stk-notice"));
    const char* save = s.busy ? "Загружаю…" : ed.rendering ? "Готовлю предпросмотр…" : "Добавить стикер";
    page.child(
        div()
            .row()
            .gap(8)
            .child(when_dim(settings_chip("stk-image-save", save, true).fixed().padding(0, 16), s.busy || ed.rendering, 0.5f)
                       .on_click([&app](ClickEvent&) { upload_sticker(app); }))
            .child(when_dim(settings_button("stk-image-cancel", "Отмена"), s.busy, 0.5f)
                       .on_click([&app](ClickEvent&) { close_sticker_image_editor(app); })));
    return page;
}

}  // namespace

Element render_settings_stickers(AppView& app) {
    const StickerManagerState* s = sticker_state(app);
    // The state is made by the frame's first step; until then the page stands empty.
    if (!s) return div("stk-page").col().gap(12).w(620).max_w(pct(100));
    if (s->editor) return editor_page(app, *s, *s->editor);
    return packs_page(app, *s);
}

}  // namespace tamvex::ui

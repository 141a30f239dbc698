// The notifications section (the master switch, one switch per event, the Do-not-disturb
// exceptions with their friend picker) and the media section (stream quality and sound, watch
// quality, the capture memory limit, low-data voice).
#include "app/app_view.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/settings/commands.h"
#include "app/settings/sound.h"
#include "app/sfx/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/streams/stream_picker.h"
#include "app/voice/commands.h"
#include "lists/collectors.h"
#include "prefs/prefs.h"
#include "screen_sender/capture_start.h"
#include "theme/palette.h"
#include "ui/kit/cards.h"
#include "ui/kit/identity.h"
#include "ui/kit/looks.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"

#include <array>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Builds the notifications page and the media page as lists of settings rows from the preference
// document in app.prefs.prefs. Values are read while a page is built and fixed into its rows;
// clicks only call commands or write a preference, and the rows show the result when the page is
// built again. On the notifications page one master flag decides whether the event rows can be
// clicked, and one list of exception ids feeds both the exceptions and the friend picker, so
// nobody listed is offered again. On the media page each choice compares the stored value and
// writes its own.
struct NotifyEvent {
    std::string_view key, title, description;
};
// The key is what is read from and toggled in the preferences, so changing one detaches its row
// from the stored setting. The place gives the row's element id. The master switch is not listed
// here because it has a row of its own. The size is explicit: removing an entry without lowering
// it would leave an empty row at the end.
constexpr std::array<NotifyEvent, 9> kEvents{{
    {"msg", "Новые сообщения", "Звук, когда приходит сообщение в другом канале"},
    {"join", "Вход в голосовой канал", "Когда кто-то заходит в твой канал"},
    {"leave", "Выход из голосового канала", "Когда кто-то выходит из канала"},
    {"mute", "Микрофон вкл/выкл", "Щелчок при mute и deafen участников"},
    {"deafen", "Звук вкл/выкл (deafen)", "Когда кто-то выключает себе звук"},
    {"live", "Начало демонстрации экрана", "Когда участник твоего голосового канала запускает стрим"},
    {"viewers", "Зрители стрима", "Кто-то зашёл или вышел со стрима — твоего или того, что смотришь"},
    {"ring", "Входящие звонки (рингтон)", "Рингтон в личных звонках"},
    {"friend", "Заявки в друзья", "Новая заявка и её принятие"},
}};

// One lookup for the master switch and the single events alike: all of them are keys under the
// same preference.
bool notify_on(const Json& doc, std::string_view key) {
    return read(doc, pref::kNotify, key);
}

// An empty string counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A display name made only of spaces gives the login. The result can still be empty when the login
// is, which exceptions_card handles by showing the id.
std::string shown_name(const UserBrief& u) {
    return blank(u.display) ? u.login : u.display;
}

// `s` may be null, and the friend picker then counts as closed. `ids` is needed only during the
// build, because the click handlers copy what they use.
Element exceptions_card(AppView& app, const SettingsState* s, const std::vector<std::string>& ids) {
    const Palette& pal = palette();
    Element list = div("dndb-list").col().gap(6);
    if (ids.empty())
        list.child(text("Пока никого").padding(6, 0).text_size(13).color(pal.fg_dim));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const UserBrief u = user_brief_by_id(app, ids[i]);
        const std::string name = shown_name(u);
        // Someone with neither a display name nor a login is shown by their id, so the row can
        // still be recognised and removed. The click below gets `name`, which stays empty in that
        // case, so an id is not passed on as if it were a name.
        const std::string label = name.empty() ? ids[i] : name;
        Element names = div().col().flex1().basis(pct(0)).min_w(0).child(
            text(label).text_size(14).weight(600).color(pal.fg).ellipsis());
        // The login line does not depend on the first line: a user with a blank display name shows
        // "ann" with "@ann" under it.
        if (!u.login.empty()) names.child(text("@" + u.login).text_size(12).color(pal.fg_dim));
        // The click is the box named after the exception, not the cross named by its place: a press
        // released after the list above it changed (a sign-in's settings) takes away neither.
        list.child(div(indexed_id("dndb-row", i))
                       .row()
                       .items_center()
                       .gap(10)
                       .padding(6, 10)
                       .bg(pal.tint(0.03f))
                       .border(1, pal.border_subtle)
                       .child(render_avatar(app, u.avatar, 28))
                       .child(std::move(names))
                       .child(div(arena_text("dndb-del-of-" + ids[i]))
                                  .fixed()
                                  .on_click([&app, id = ids[i], name](ClickEvent&) {
                                      // The id and name are copies held by the handler; the list
                                      // of ids belongs to the page's build and is gone by the time
                                      // of a click.
                                      toggle_dnd_bypass(app, id, false, name);
                                  })
                                  .child(div(indexed_id("dndb-del", i))
                                             .size(28)
                                             .row()
                                             .center()
                                             .border(1, pal.border)
                                             .cursor_pointer()
                                             .focusable()
                                             .hover(StyleRef().border_color(pal.danger).color(pal.danger))
                                             .tooltip_text("Убрать из исключений")
                                             .child(icon("close", 11, pal.fg_secondary)))));
    }
    Element picker = div().col().gap(4);
    // Pointers into the friends list, valid only while it does not change. They are used within
    // this build alone; the handlers below copy the id and the name instead of keeping a pointer.
    std::vector<const UserBrief*> candidates;
    // A friend without an id is left out, since the id is what gets added as the exception. Those
    // already in the list are left out as well: with friends A, B and C and B excepted, the picker
    // offers A and C.
    for (const UserBrief& f : app.social.friends)
        if (!f.tid.empty() && std::find(ids.begin(), ids.end(), f.tid) == ids.end()) candidates.push_back(&f);
    const bool open = s && s->dnd_candidates_open;
    // When there is nobody left to add, the button goes away together with the list, even if the
    // state still says the list is open.
    if (!candidates.empty()) {
        picker.child(div().row().child(
            rows::settings_row(rows::Button{"dndb-add", open ? "Скрыть список" : "Добавить друга…"})
                .on_click([&app](ClickEvent&) { toggle_dnd_candidates(app); })));
        if (open) {
            // The list grows with its rows up to 260 px and scrolls inside itself beyond that, so
            // many friends do not stretch the card.
            Element cand = div("dndb-cand")
                               .col()
                               .margin(4, 0, 0, 0)
                               .max_h(260)
                               .scroll_y()
                               .border(1, pal.border)
                               .bg(pal.bg_mid);
            // The inner box is named by its place and the outer one by the friend's id. The place
            // shifts when someone is added and the candidates close up, while the id stays with
            // the same friend.
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const UserBrief& f = *candidates[i];
                // As the exceptions' crosses: the box named after the friend adds them.
                cand.child(div(arena_text("dndb-c-of-" + f.tid))
                               .col()
                               .on_click([&app, id = f.tid, name = shown_name(f)](ClickEvent&) {
                                   // Works on the copied id and name, so it does not depend on the
                                   // friends list still being as it was when the row was drawn.
                                   add_dnd_exception(app, id, name);
                               })
                               .child(div(indexed_id("dndb-c", i))
                                          .row()
                                          .items_center()
                                          .gap(10)
                                          .padding(6, 10)
                                          .cursor_pointer()
                                          .hover(StyleRef().bg(with_alpha(pal.accent, 0.14f)))
                                          .child(render_avatar(app, f.avatar, 24))
                                          .child(text(shown_name(f))
                                                     .flex1()
                                                     .basis(pct(0))
                                                     .min_w(0)
                                                     .text_size(14)
                                                     .color(pal.fg_secondary)
                                                     .ellipsis())
                                          .child(icon("plus", 13, pal.fg_dim))
                                          .focusable()));
            }
            picker.child(std::move(cand));
        }
    }
    return theme_card()
        .gap(10)
        .child(rows::settings_row(
            rows::Hint{"Сообщения и звонки этих людей приходят со звуком и всплывашкой даже в статусе «Не "
                       "беспокоить». Добавить можно и из профиля: ⋯ → «Уведомлять в „Не беспокоить“»."}))
        .child(std::move(list))
        .child(std::move(picker));
}

}  // namespace

Element render_notification_settings_page(AppView& app, SettingsState& s) {
    const Json& doc = app.prefs.prefs;
    const bool master = notify_on(doc, "master");
    std::vector<std::string> ids;
    // The read gives a null pointer when there is no such list; the ids then stay empty and the
    // card shows its "nobody yet" line.
    if (const Json* list = read(doc, pref::kDndBypass)) ids = collect_json_strings(*list);
    std::vector<rows::Row> r;
    r.push_back(rows::Hint{"Каждый пункт отключается отдельно: звук и всплывающее уведомление. Счётчики "
                           "непрочитанного работают всегда.",
                           true});
    r.push_back(rows::Toggle{.id = "ntf-master",
                             .title = "Уведомления включены",
                             .description = "Главный выключатель: гасит все звуки и всплывашки сразу",
                             .on = master,
                             .flip = [&app](bool shown) { toggle_notify_master(app, shown); }});
    r.push_back(rows::Hint{"В статусе «Не беспокоить» молчат сообщения, заявки в друзья и звонки: входящий "
                           "звонок отклоняется сам, звонящий видит причину. Звуки звонка (вход и выход "
                           "участников, начало стрима, зрители) остаются. Важных людей можно добавить в "
                           "исключения — ниже.",
                           true});
    r.push_back(rows::Title{"События"});
    // The event rows go into one column of their own and enter the page as a single custom row, so
    // the page's spacing between rows does not come between them.
    Element events = div().col();
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
        const NotifyEvent& ev = kEvents[i];
        const bool on = notify_on(doc, ev.key);
        // No flip handler is passed here, unlike for the master switch; the click is set on the
        // finished row below, and only when it should work.
        Element row = rows::settings_row(rows::Toggle{indexed_id("ntf-ev", i), ev.title, ev.description, on});
        // Pulls each row 1 px over the one above, so their touching edges overlap instead of
        // doubling. The first has no row above it and keeps its place.
        if (i > 0) row.margin(-1, 0, 0, 0);
        // With the master switch off, the rows still show their stored values but get no click,
        // only a dimmed look. A click passes `on`, the state the row was drawn with. The captured
        // key is a view into the constant table, so it stays valid for as long as the handler
        // lives.
        if (master)
            row.on_click([&app, key = ev.key, on](ClickEvent&) { toggle_notify_event(app, key, on); });
        else
            row.opacity(0.5f).cursor(Cursor::Default);
        events.child(std::move(row));
    }
    r.push_back(rows::Custom{std::move(events)});
    r.push_back(rows::Title{"Исключения «Не беспокоить»"});
    // The state is passed so that the card can tell whether the friend picker is open.
    r.push_back(rows::Custom{exceptions_card(app, &s, ids)});
    return rows::settings_page(std::move(r)).id("set-notify-page");
}

Element render_media_settings_page(AppView& app) {
    const Json& doc = app.prefs.prefs;
    // This view and the next are only compared during the build. The handlers hold values of their
    // own, so nothing keeps pointing at the preference text afterwards.
    const std::string_view preset = read(doc, pref::kStreamPreset);
    const std::string_view watch = read(doc, pref::kWatchQuality);
    const bool audio = stream_audio_on(doc);
    const bool low_data = read(doc, pref::kLowData);
    const std::uint32_t mem = helper_memory_limit_pref(doc);
    // Makes the click handler that stores one value. The key is held by reference and must outlive
    // the handler, which the pref constants do; a temporary key would dangle. The value is moved
    // into the handler and written from there, so repeated clicks store the same thing.
    auto writer = [&app](const auto& key, Json value) {
        return [&app, &key, value = std::move(value)] { write_pref(app, key, value); };
    };
    // Puts a caption, a row of chips and a hint into one card. The chips are taken by value and
    // moved on, so a caller can hand over a list it has built.
    auto card = [](std::string_view caption, std::vector<rows::Chip> chips, std::string hint) {
        rows::Chips c{.chips = std::move(chips)};
        return rows::Custom{theme_card()
                                .child(section_caption(caption))
                                .child(rows::settings_row(std::move(c)))
                                .child(rows::settings_row(rows::Hint{hint}))};
    };
    // The first of each pair is the stored value, the second the label on the chip. Renaming a
    // label is harmless to saved settings; changing a stored value is not, as the old one would
    // match no chip.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPresets{
        {{"low", "480p30"}, {"medium", "720p30"}, {"high", "720p60"}, {"ultra", "1080p60"}}};
    std::vector<rows::Chip> presets;
    // Selection is an exact match: with "high" stored, only the "720p60" chip is lit, and a value
    // outside the table lights none. The stored text is turned into a string for the handler,
    // which then owns it.
    for (std::size_t i = 0; i < kPresets.size(); ++i)
        presets.push_back({.id = indexed_id("native-media-preset", i),
                           .label = std::string(kPresets[i].second),
                           .selected = preset == kPresets[i].first,
                           .pick = writer(pref::kStreamPreset, std::string(kPresets[i].first))});
    std::vector<rows::Row> r;
    r.push_back(rows::Title{"Медиа"});
    r.push_back(rows::Toggle{.id = "media-low-data",
                             .title = "Экономия трафика",
                             .description = "Голос 24 кбит/с, кадры 40 мс",
                             .on = low_data,
                             .flip = [&app](bool shown) { toggle_low_data(app, shown); }});
    r.push_back(card("Качество стрима", std::move(presets),
                     "Фактическая частота зависит от нагрузки и сети. Настройки применятся при следующем запуске "
                     "демонстрации."));
    // The two tests are opposites, so one chip is lit whatever is stored: only "low" selects 480p,
    // and an empty or unknown value shows as the original quality. The stream presets above differ
    // in this, as they can have none lit.
    r.push_back(card("Качество просмотра (как зритель)",
                     {{.id = "watch-q-src",
                       .label = "Оригинал",
                       .selected = watch != "low",
                       .pick = writer(pref::kWatchQuality, "src")},
                      {.id = "watch-q-low",
                       .label = "480p (экономно)",
                       .selected = watch == "low",
                       .pick = writer(pref::kWatchQuality, "low")}},
                     "При плохом интернете выбери 480p — стример отдаст облегчённый слой, если умеет (этот "
                     "клиент с версии 0.2 и основной клиент сервиса). Применяется к следующему просмотру; "
                     "менять на лету можно в панели стрима."));
    // One flag drives both chips, so exactly one is lit. Each chip writes a fixed value and does
    // not flip the current one, so clicking the lit chip again changes nothing in the setting.
    r.push_back(
        card("Звук стрима",
             {{.id = "native-audio-off",
               .label = "Без звука",
               .selected = !audio,
               .pick = writer(pref::kStreamAudio, false)},
              {.id = "native-audio-on",
               .label = "Звук приложений",
               .selected = audio,
               .pick = writer(pref::kStreamAudio, true)}},
             "Звук приложений может включать другие программы и звонки. Клиенты Tamvex исключаются, но "
             "полное исключение звуков звонков не гарантируется."));
    // The limit is in megabytes: 1024 is the 1 GB chip, 4096 the 4 GB one, and 0 means no limit.
    // Matching is exact, so a limit of 3072 would light no chip. A new step needs the same number
    // in its test and in its writer, or the chip would not light after its own click.
    r.push_back(card("Лимит ОЗУ демки",
                     {{.id = "mem-off",
                       .label = "Без лимита",
                       .selected = mem == 0,
                       .pick = writer(pref::kHelperMemLimitMb, 0)},
                      {.id = "mem-1",
                       .label = "1 ГБ",
                       .selected = mem == 1024,
                       .pick = writer(pref::kHelperMemLimitMb, 1024)},
                      {.id = "mem-2",
                       .label = "2 ГБ",
                       .selected = mem == 2048,
                       .pick = writer(pref::kHelperMemLimitMb, 2048)},
                      {.id = "mem-4",
                       .label = "4 ГБ",
                       .selected = mem == 4096,
                       .pick = writer(pref::kHelperMemLimitMb, 4096)}},
                     "Предел памяти процесса захвата. При превышении демка остановится сама — это защита от "
                     "утечек, а не регулярный режим."));
    r.push_back(rows::Hint{"Эти настройки относятся к Native; демонстрация пока показывает главный экран."});
    return rows::settings_page(std::move(r)).id("set-media-page");
}

}  // namespace tamvex::ui

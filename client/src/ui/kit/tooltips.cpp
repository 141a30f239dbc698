/*
 * Holds the tooltip callables, which build a fresh one-line view from their text on each call, and
 * the functions that pick a text by a control's state. The three callables differ only in who
 * keeps the text alive: the program, the callable itself or a shared pointer.
 */
#include "ui/kit/tooltips.h"

#include "tfw/kit_theme.h"
#include "tfw/window.h"

#include <array>

namespace tamvex::ui {

using namespace tfw;

Element StaticTooltip::operator()() const {
    return tooltip_view(text);
}
Element OwnedTooltip::operator()() const {
    return tooltip_view(text);
}
Element SharedTooltip::operator()() const {
    // A null pointer gives an empty text instead of being dereferenced.
    return tooltip_view(text ? std::string_view(*text) : std::string_view());
}

StaticTooltip static_tooltip(std::string_view fixed_text) {
    // Only the view is stored, so a text built at run time would dangle once its string is gone;
    // such a text goes through owned_tooltip.
    return {fixed_text};
}
OwnedTooltip owned_tooltip(std::string_view text) {
    return {std::string(text)};
}
SharedTooltip shared_tooltip(std::shared_ptr<const std::string> text) {
    return {std::move(text)};
}

std::string_view members_toggle_tip(bool members_shown) {
    return members_shown ? "Скрыть участников" : "Показать участников";
}

std::string_view gif_star_tip(bool favourite) {
    return favourite ? "Убрать из избранного" : "В избранное";
}

std::string_view send_tip(bool editing) {
    return editing ? "Сохранить (Enter)" : "Отправить (Enter)";
}

std::string_view stream_tile_button_tip(std::string_view button_id) {
    if (button_id == "stream-fullscreen") return "На весь экран";
    if (button_id == "pop-out") return "В отдельном окне";
    return "Перестать смотреть";
}

std::string_view skin_tone_tip(int tone) {
    static constexpr std::array<std::string_view, 6> kTones = {"Обычный", "Светлый",       "Средне-светлый",
                                                               "Средний", "Средне-тёмный", "Тёмный"};
    // The range is checked before the cast, since -1 as a size_t would be a huge index. Tone 5 is
    // the last entry and 6 already gives an empty text.
    if (tone < 0 || tone >= static_cast<int>(kTones.size())) return {};
    return kTones[static_cast<std::size_t>(tone)];
}

std::string_view mic_tip(bool muted) {
    return muted ? "Включить микрофон" : "Выключить микрофон";
}

std::string_view sound_tip(bool sound_off) {
    return sound_off ? "Включить звук" : "Выключить звук";
}

std::string side_screen_share_tip(bool sharing, std::string_view stop_hotkey) {
    // The hotkey is used only while sharing; a key named "F9" then opens the text as "F9 —
    // аварийная остановка…".
    if (!sharing) return "Демонстрация экрана: звук и качество — в настройках «Медиа»";
    std::string out(stop_hotkey);
    out += " — аварийная остановка (отключит голос)";
    return out;
}

std::string_view stage_screen_share_tip(bool sharing) {
    return sharing ? "Остановить демонстрацию" : "Демонстрация экрана";
}

}  // namespace tamvex::ui

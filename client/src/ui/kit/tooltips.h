#pragma once

// Tooltips: the kit's one-line tooltip view with a text, in the forms the views hold their texts
// in, the fixed texts of the controls, and the texts picked by a control's state. Attach with
// `Element::tooltip(static_tooltip(tip::kReply))`; the kit decides look, delay and placement.

#include "tfw/element.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamvex::ui {

// A text that lives as long as the program (the fixed texts below).
struct StaticTooltip {
    std::string_view text;
    tfw::Element operator()() const;
};
// A text the view formed while rendering: the closure keeps its own copy for every call.
struct OwnedTooltip {
    std::string text;
    tfw::Element operator()() const;
};
// A reference-counted text shared with the view's state (an emoji category's or pack's name).
struct SharedTooltip {
    std::shared_ptr<const std::string> text;
    tfw::Element operator()() const;
};

StaticTooltip static_tooltip(std::string_view fixed_text);
OwnedTooltip owned_tooltip(std::string_view text);
SharedTooltip shared_tooltip(std::shared_ptr<const std::string> text);

// The fixed texts, exactly as they are shown.
namespace tip {
inline constexpr std::string_view kReact = "Реакция";
inline constexpr std::string_view kReply = "Ответить";
inline constexpr std::string_view kEdit = "Редактировать (↑ в пустом поле)";
inline constexpr std::string_view kDelete = "Удалить (Shift — без подтверждения)";
inline constexpr std::string_view kMore = "Ещё";
inline constexpr std::string_view kAddReaction = "Добавить реакцию";
inline constexpr std::string_view kToOriginal = "К оригиналу";
inline constexpr std::string_view kNoConfirmation = "Shift — без подтверждения";
inline constexpr std::string_view kMoreEmoji = "Больше эмодзи";
inline constexpr std::string_view kReadTopic = "Нажми, чтобы прочитать тему целиком";
inline constexpr std::string_view kPinnedMessages = "Закреплённые сообщения";
inline constexpr std::string_view kBugReport = "Сообщить о баге";
inline constexpr std::string_view kAttachFile = "Прикрепить файл";
inline constexpr std::string_view kCancelEdit = "Отменить правку";
inline constexpr std::string_view kCancelReply = "Отменить ответ";
inline constexpr std::string_view kAddServer = "Создать сервер / по инвайту";
inline constexpr std::string_view kServerMenu = "Меню сервера";
inline constexpr std::string_view kConnectionInfo = "Соединение — нажми для подробностей";
inline constexpr std::string_view kLeaveVoice = "Покинуть голос";
inline constexpr std::string_view kSettings = "Настройки";
inline constexpr std::string_view kCreateChannel = "Создать канал";
inline constexpr std::string_view kChannelSettings = "Настроить канал";
inline constexpr std::string_view kMemberVolume = "Громкость участников";
inline constexpr std::string_view kServerOwner = "Владелец сервера";
inline constexpr std::string_view kOwnNameOnly = "Своё имя видишь только ты";
inline constexpr std::string_view kRoles = "Роли";
inline constexpr std::string_view kDndReach = "Сообщения и звонки — со звуком даже в DND";
inline constexpr std::string_view kUnpin = "Открепить";
inline constexpr std::string_view kJumpToMessage = "Перейти к сообщению";
inline constexpr std::string_view kRenameFriend = "Изменить имя (видишь только ты)";
inline constexpr std::string_view kRemoveFriend = "Удалить из друзей";
inline constexpr std::string_view kSkinTone = "Тон кожи";
inline constexpr std::string_view kStickerEditor = "Редактор стикеров";
inline constexpr std::string_view kPlayHere = "Воспроизвести в Vendrimoor";
inline constexpr std::string_view kCloseEsc = "Закрыть (Esc)";
inline constexpr std::string_view kRemoveRole = "Снять роль";
inline constexpr std::string_view kCustomColour = "Свой цвет";
inline constexpr std::string_view kCopyLink = "Скопировать ссылку";
inline constexpr std::string_view kRevoke = "Отозвать";
inline constexpr std::string_view kRemoveException = "Убрать из исключений";
inline constexpr std::string_view kListen = "Прослушать";
}  // namespace tip

// Texts picked by the state the control was drawn with.
std::string_view members_toggle_tip(bool members_shown);
std::string_view gif_star_tip(bool favourite);
std::string_view send_tip(bool editing);
// By the labelled button's element id: "stream-fullscreen", "pop-out", anything else stops watching.
std::string_view stream_tile_button_tip(std::string_view button_id);
// Tones 0 to 5; an empty text for any other number.
std::string_view skin_tone_tip(int tone);
std::string_view mic_tip(bool muted);
std::string_view sound_tip(bool sound_off);
// The sidebar's share button: the emergency-stop key while sharing.
std::string side_screen_share_tip(bool sharing, std::string_view stop_hotkey);
std::string_view stage_screen_share_tip(bool sharing);

}  // namespace tamvex::ui

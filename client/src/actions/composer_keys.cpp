/*
 * Maps one key press to one action and changes nothing itself. An open popup takes precedence: its
 * branch returns without reaching the ordinary key handling. Any key that no rule claims gets the
 * default action and passes on to the input.
 */
#include "actions/composer_keys.h"

#include <algorithm>

namespace tamvex {

// The result points into the caller's history and is null when nothing matches.
const Message* find_last_own_message(std::span<const Message> history, std::string_view own_tid) {
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->author == own_tid && !it->content.empty()) return &*it;
    return nullptr;
}

ComposerKeyAction decide_composer_key(ComposerKey key, ComposerMods mods, const ComposerKeyState& s) {
    using K = ComposerKeyAction::Kind;
    const bool plain = mods.plain, shift = mods.shift;
    if (s.popup_open) {
        // Counting an empty popup as one item keeps the modulo below from dividing by zero.
        const std::size_t n = s.popup_items == 0 ? 1 : s.popup_items;
        switch (key) {
            case ComposerKey::Up:
                // Adding `n` before subtracting avoids unsigned wraparound: from 0 of 3 items, (0
                // + 3 - 1) % 3 selects 2.
                if (plain) return {K::SelectCompletion, (s.popup_selected + n - 1) % n};
                break;
            case ComposerKey::Down:
                if (plain) return {K::SelectCompletion, (s.popup_selected + 1) % n};
                break;
            case ComposerKey::Tab:
            case ComposerKey::Enter:
                if (!shift) return {K::AcceptCompletion, s.popup_selected};
                break;
            case ComposerKey::Escape:
                return {K::ClosePopup};
            case ComposerKey::Other:
                break;
        }
        return {};
    }
    switch (key) {
        case ComposerKey::Up:
            if (s.picker_open) break;
            if (mods.ctrl) {
                // Each press steps one message further back and stays on the oldest loaded one.
                if (!s.open_channel || s.history.empty()) return {K::Consume};
                const std::size_t n = s.history.size();
                // `k` counts back from the newest message: with three loaded, repeated presses
                // give 0, 1, 2, 2, which are history[2], [1], [0], [0].
                const std::size_t k = std::min(s.reply_cycle ? *s.reply_cycle + 1 : 0, n - 1);
                return {.kind = K::ReplyTo, .index = k, .message_id = s.history[n - 1 - k].id};
            }
            if (!plain) break;
            // Text in the composer makes Up a caret move, so editing the last own message starts
            // only from an empty composer.
            if (!s.composer_text.empty()) return {K::CaretToStart};
            if (s.editing || !s.open_channel) break;
            if (const Message* m = find_last_own_message(s.history, s.own_tid))
                return {.kind = K::EditMessage, .message_id = m->id};
            break;
        case ComposerKey::Down:
            if (plain && !s.composer_text.empty()) return {K::CaretToEnd};
            break;
        case ComposerKey::Escape:
            // With both an edit and a reply active, the first Escape ends only the edit.
            if (s.editing) return {K::CancelEdit};
            if (s.reply_set) return {K::ClearReply};
            break;
        default:
            break;
    }
    return {};
}

}  // namespace tamvex

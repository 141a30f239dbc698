#pragma once

// Bodies and decisions of sending and editing composer text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/mention_tokens.h"
#include "records/user.h"

namespace tamvex {

inline constexpr std::size_t kMaxMessageChars = 4000;

// Whether the signed-in user may post into the channel (direct-message ids always pass).
bool may_post(std::int64_t channel_id, const std::vector<Server>& servers, std::string_view own_tid);

std::string trim_unicode_space(std::string_view text);

struct PreparedSend {
    std::string path;  // "/channels/<id>/messages"
    nlohmann::ordered_json body;
};
// The composer's text checked and turned into its post, or the status text that refuses it
// (std::nullopt inside: nothing to send, nothing shown).
struct SendRefusal {
    std::optional<std::string> status;
};
std::variant<PreparedSend, SendRefusal> prepare_composer_send(std::string_view composer_text,
                                                              std::int64_t channel_id,
                                                              const MentionDirectory& directory,
                                                              std::optional<std::int64_t> reply_to);

// The composer text after a failed post: the sent text comes back. Text typed since stays behind
// it, so neither is lost.
std::string composer_text_after_failed_send(std::string_view sent_text, std::string_view composer_now);

// Saving an edit: what the composer's text asks for.
struct EditConfirmDelete {};
struct EditUnchanged {};
struct EditPatch {
    std::string path;  // "/messages/<id>"
    nlohmann::ordered_json body;
};
using EditDecision = std::variant<EditConfirmDelete, EditUnchanged, EditPatch>;
// `stored_content` is the edited message's content when the history holds it.
EditDecision decide_edit_save(std::string_view composer_text, std::int64_t message_id,
                              const std::optional<std::string>& stored_content,
                              const MentionDirectory& directory);

}  // namespace tamvex

/*
 * Decides what composer text turns into when it is sent, edited or given back after a failed send.
 * Sending and saving an edit follow the same path: trim, stop if nothing is left, encode the
 * mentions, then fill a request path and JSON body. Nothing is posted here; the caller gets a
 * value that says what to do.
 */
#include "actions/message_send.h"

#include "actions/text_join.h"

#include <QString>

#include "records/permissions.h"
#include "util/utf8.h"

namespace tamvex {

bool may_post(std::int64_t channel_id, const std::vector<Server>& servers, std::string_view own_tid) {
    // Ids above this bound are direct messages and pass without a lookup. A server channel must be
    // found in the list, and a read-only one also needs the right to manage messages; an unknown
    // channel is refused.
    if (channel_id > 999'999'999) return true;
    for (const Server& server : servers) {
        for (const Channel& channel : server.channels) {
            if (channel.id != channel_id) continue;
            return !channel.readonly || can_manage_messages(server, own_tid);
        }
    }
    return false;
}

std::string trim_unicode_space(std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).isSpace()) ++b;
    while (e > b && s.at(e - 1).isSpace()) --e;
    // Untrimmed text is returned as the original bytes, without the round trip through UTF-16.
    if (b == 0 && e == s.size()) return std::string(text);
    return s.mid(b, e - b).toStdString();
}

std::variant<PreparedSend, SendRefusal> prepare_composer_send(std::string_view composer_text,
                                                              std::int64_t channel_id,
                                                              const MentionDirectory& directory,
                                                              std::optional<std::int64_t> reply_to) {
    const std::string trimmed = trim_unicode_space(composer_text);
    if (trimmed.empty()) return SendRefusal{};
    // Counted after trimming but before mentions become tokens, so the limit applies to what the
    // user typed: 4000 characters pass, 4001 are refused.
    const std::size_t count = utf8_count(trimmed);
    if (count > kMaxMessageChars)
        return SendRefusal{detail::join_text("Слишком длинно: ", count, " из 4000 символов")};
    PreparedSend send;
    send.path = detail::join_text("/channels/", channel_id, "/messages");
    send.body["content"] = encode_mention_tokens(trimmed, directory);
    if (reply_to) send.body["reply_to"] = *reply_to;
    return send;
}

std::string composer_text_after_failed_send(std::string_view sent_text, std::string_view composer_now) {
    // Text typed since the send stays as it is.
    if (trim_unicode_space(composer_now).empty()) return std::string(sent_text);
    return std::string(composer_now);
}

EditDecision decide_edit_save(std::string_view composer_text, std::int64_t message_id,
                              const std::optional<std::string>& stored_content,
                              const MentionDirectory& directory) {
    const std::string trimmed = trim_unicode_space(composer_text);
    if (trimmed.empty()) return EditConfirmDelete{};
    std::string encoded = encode_mention_tokens(trimmed, directory);
    // Stored content holds tokens, not logins, so the comparison has to use the encoded text. When
    // the stored content isn't known, a patch is made regardless.
    if (stored_content && *stored_content == encoded) return EditUnchanged{};
    EditPatch patch;
    patch.path = detail::join_text("/messages/", message_id);
    patch.body["content"] = std::move(encoded);
    return patch;
}

}  // namespace tamvex

/*
 * Steps through a forward one message at a time and words its outcome. The caller alternates
 * next_body and on_reply until no body is left, then reads the result.
 */
#include "actions/forward.h"

#include <algorithm>

#include "actions/message_send.h"
#include "actions/text_join.h"

#include <QString>

namespace tamvex {

// Duplicate ids are kept, so each counts towards the total and is posted.
ForwardRun::ForwardRun(std::vector<std::int64_t> ids, std::int64_t target_channel, std::uint64_t dialog_layer)
    : ids_(std::move(ids)), path_(detail::join_text("/channels/", target_channel, "/messages")) {
    std::sort(ids_.begin(), ids_.end());
    result_ = ForwardResult{.dialog_layer = dialog_layer, .total = ids_.size()};
}

// `result_.count` doubles as the index of the next id. Calling this again before on_reply returns
// the same body.
std::optional<nlohmann::ordered_json> ForwardRun::next_body() const {
    if (stopped_ || result_.count >= ids_.size()) return std::nullopt;
    nlohmann::ordered_json body;
    body["content"] = "";
    body["fwd_from"] = ids_[result_.count];
    return body;
}

// A failure leaves the count at the messages already forwarded.
void ForwardRun::on_reply(const ApiResult& reply) {
    if (!reply) {
        result_.error = reply.error().user_text();
        result_.session_expired = reply.error().is_session_expired();
        stopped_ = true;
        return;
    }
    ++result_.count;
}

// A failure after 2 of 5 reads "Переслано 2 из 5: " plus the error; with none sent, the error
// stands alone.
std::string forward_status_text(const ForwardResult& r, std::string_view title) {
    if (r.error) {
        if (r.count == 0) return *r.error;
        return detail::join_text("Переслано ", r.count, " из ", r.total, ": ", *r.error);
    }
    if (r.total > 1) return detail::join_text("Переслано ", r.count, " в ", title);
    return detail::join_text("Переслано в ", title);
}

bool forward_result_applies(const ForwardResult& result, std::optional<std::uint64_t> open_dialog_layer) {
    return open_dialog_layer && *open_dialog_layer == result.dialog_layer;
}

}  // namespace tamvex

namespace tamvex {

std::vector<ForwardTarget> forward_search_matches(const std::vector<ForwardTarget>& targets,
                                                  std::string_view query) {
    // Only the query is lowered here, so `search` must already be lower case for letters to match.
    const std::string q = QString::fromStdString(trim_unicode_space(query)).toLower().toStdString();
    std::vector<ForwardTarget> out;
    for (const ForwardTarget& t : targets)
        if (t.search.find(q) != std::string::npos) out.push_back(t);
    return out;
}

}  // namespace tamvex

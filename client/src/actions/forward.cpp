#include "actions/forward.h"

#include <algorithm>

#include "actions/message_send.h"
#include "actions/text_join.h"

#include <QString>

namespace tamvex {

ForwardResult run_forward(const ApiClient& api, std::vector<std::int64_t> ids, std::int64_t target_channel,
                          std::uint64_t dialog_layer) {
    std::sort(ids.begin(), ids.end());
    ForwardResult result{.dialog_layer = dialog_layer, .total = ids.size()};
    const std::string path = detail::join_text("/channels/", target_channel, "/messages");
    for (const std::int64_t id : ids) {
        nlohmann::ordered_json body;
        body["content"] = "";
        body["fwd_from"] = id;
        const auto reply = api.send_json(HttpMethod::Post, path, body);
        if (!reply) {
            result.error = reply.error().user_text();
            result.session_expired = reply.error().is_session_expired();
            break;
        }
        ++result.count;
    }
    return result;
}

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
    const std::string q = QString::fromStdString(trim_unicode_space(query)).toLower().toStdString();
    std::vector<ForwardTarget> out;
    for (const ForwardTarget& t : targets)
        if (t.search.find(q) != std::string::npos) out.push_back(t);
    return out;
}

}  // namespace tamvex

#pragma once

// Forwarding messages to another channel, one request per message in ascending id order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/api_client.h"
#include "overlays/forward_target.h"

namespace tamvex {

struct ForwardResult {
    std::uint64_t dialog_layer = 0;  // the dialog that started the forward
    std::size_t count = 0;
    std::size_t total = 0;
    std::optional<std::string> error;  // user text of the first failure
    bool session_expired = false;      // that failure said the session has expired
};

// The posts of one forward, one per message in ascending id order, each sent once the last one's
// reply is in; it stops at the first failure.
class ForwardRun {
  public:
    ForwardRun(std::vector<std::int64_t> ids, std::int64_t target_channel, std::uint64_t dialog_layer);
    // The body of the next post to `path()`; none once the run has ended.
    std::optional<nlohmann::ordered_json> next_body() const;
    const std::string& path() const { return path_; }
    void on_reply(const ApiResult& reply);
    const ForwardResult& result() const { return result_; }

  private:
    std::vector<std::int64_t> ids_;
    std::string path_;
    ForwardResult result_;
    bool stopped_ = false;
};

// The status text of a finished forward.
std::string forward_status_text(const ForwardResult& result, std::string_view target_title);

// Whether a finished forward may close or unlock the dialog now open: only the one that started it.
// A newer dialog (another layer number) is left alone.
bool forward_result_applies(const ForwardResult& result, std::optional<std::uint64_t> open_dialog_layer);

// Enter in the dialog's search: the targets whose search text holds the query (trimmed, lower case);
// an empty query keeps them all.
std::vector<ForwardTarget> forward_search_matches(const std::vector<ForwardTarget>& targets,
                                                  std::string_view query);

}  // namespace tamvex

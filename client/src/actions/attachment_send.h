#pragma once

// One send of files: upload, wait for the virus scans, post the clean ones. The flow is a state
// machine that says which request to make next; the caller runs each request off the UI thread
// and feeds the result back, so the same logic serves a UI task and a blocking driver.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/api_client.h"
#include "records/message.h"

namespace tamvex {

enum class SendPhase : std::uint8_t { Uploading = 0, Scanning = 1, Sending = 2 };

// "/scan/file/<id>?wait=10" with the server's id encoded as one segment.
std::string scan_check_path(const nlohmann::ordered_json& file_entry);
std::vector<std::size_t> collect_pending_scans(const nlohmann::ordered_json& files);
void retain_attachment_scans(nlohmann::ordered_json& files);
nlohmann::ordered_json message_attachment_records(const nlohmann::ordered_json& files);
// One notice per "warn" or "infected" entry, in file order.
std::vector<std::string> scan_notices(const nlohmann::ordered_json& files);

// No outcome (cancelled, nothing left to post), an error text for the status line, or the posted message.
using SendOutcome = std::variant<std::monostate, std::string, Message>;

class AttachmentSendFlow {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kScanDeadline{180};
    static constexpr std::chrono::milliseconds kScanRetryWait{1500};
    static constexpr std::chrono::milliseconds kPostRetryWait{2500};
    static constexpr int kMaxPostRetries = 8;

    struct DoUpload {};
    struct DoScanCheck {
        std::size_t index;
        std::string path;
    };
    struct DoWait {
        std::chrono::milliseconds delay;
    };
    struct DoPost {
        std::string path;
        nlohmann::ordered_json body;
    };
    struct Done {
        SendOutcome outcome;
    };
    using Step = std::variant<DoUpload, DoScanCheck, DoWait, DoPost, Done>;
    // What a request thread handed back: none when it ended without a result.
    using Reply = std::optional<ApiResult>;

    AttachmentSendFlow(std::int64_t channel_id, std::optional<std::int64_t> reply_to,
                       std::shared_ptr<bool> cancel = std::make_shared<bool>(false));

    Step start();
    Step on_upload(Reply reply, Clock::time_point now);
    Step on_scan_check(Reply reply, Clock::time_point now);
    Step on_wait_done(Clock::time_point now);
    Step on_post(Reply reply);

    SendPhase phase() const { return phase_; }
    // Scan notices that are due for the status line (each once).
    std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }
    const nlohmann::ordered_json& files() const { return files_; }
    int post_attempts() const { return post_attempts_; }

  private:
    Step scan_pass(Clock::time_point now);
    Step next_check(Clock::time_point now);
    Step after_scans();
    Step post();

    enum class Waiting : std::uint8_t { None, ScanRetry, PostRetry };

    std::int64_t channel_id_;
    std::optional<std::int64_t> reply_to_;
    std::shared_ptr<bool> cancel_;
    SendPhase phase_ = SendPhase::Uploading;
    nlohmann::ordered_json files_ = nlohmann::ordered_json::array();
    Clock::time_point scan_start_{};
    std::deque<std::size_t> queue_;
    Waiting waiting_ = Waiting::None;
    nlohmann::ordered_json body_;
    int retries_ = 0;
    int post_attempts_ = 0;
    std::vector<std::string> notices_;
};

}  // namespace tamvex

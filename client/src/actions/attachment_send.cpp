/*
 * Decides the next step of sending files, while the caller performs the requests and reports back
 * through the matching on_ method. The upload reply fills the file list, and pending entries are
 * then checked one at a time in passes until none is left. After that the notices are built,
 * infected entries are dropped and the message is posted, with a limited number of retries while
 * the server still reports a pending scan. The file list, the queue of indexes into it and the
 * wait reason carry over between steps, so each step needs its reply before the next one is
 * requested.
 */
#include "actions/attachment_send.h"

#include "actions/text_join.h"

#include "net/address.h"

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;

const Json* scan_of(const Json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find("scan");
    return it != entry.end() && it->is_object() ? &*it : nullptr;
}

// The view points into the entry's own string, so it must not outlive a change to that entry. A
// missing or malformed state comes back empty, which counts as neither pending nor infected.
std::string_view scan_state(const Json& entry) {
    const Json* scan = scan_of(entry);
    if (!scan) return {};
    const auto it = scan->find("s");
    return it != scan->end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                : std::string_view{};
}

std::string display_name(const Json& entry) {
    if (entry.is_object()) {
        const auto it = entry.find("name");
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
    }
    return "файл";
}

std::optional<std::int64_t> whole_number(const Json* obj, const char* key) {
    if (!obj || !obj->is_object()) return std::nullopt;
    const auto it = obj->find(key);
    if (it == obj->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::string scan_check_path(const Json& entry) {
    std::string id;
    if (entry.is_object()) {
        const auto it = entry.find("file");
        if (it != entry.end() && it->is_string()) id = it->get<std::string>();
    }
    return detail::join_text("/scan/file/", encode_id_segment(id), "?wait=10");
}

std::vector<std::size_t> collect_pending_scans(const Json& files) {
    std::vector<std::size_t> out;
    if (!files.is_array()) return out;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (scan_state(files[i]) == "pending") out.push_back(i);
    return out;
}

// Moves the kept entries into a new array in their old order. Indexes collected earlier no longer
// apply afterwards.
void retain_attachment_scans(Json& files) {
    if (!files.is_array()) return;
    Json kept = Json::array();
    for (auto& entry : files)
        if (scan_state(entry) != "infected") kept.push_back(std::move(entry));
    files = std::move(kept);
}

// A record gets the same four keys whatever the entry holds, with null for a missing one. The scan
// result is left out.
Json message_attachment_records(const Json& files) {
    Json out = Json::array();
    if (!files.is_array()) return out;
    for (const Json& entry : files) {
        Json rec = Json::object();
        for (const char* key : {"name", "file", "size", "ext"}) {
            const auto it = entry.is_object() ? entry.find(key) : entry.end();
            rec[key] = entry.is_object() && it != entry.end() ? *it : Json(nullptr);
        }
        out.push_back(std::move(rec));
    }
    return out;
}

std::vector<std::string> scan_notices(const Json& files) {
    std::vector<std::string> out;
    if (!files.is_array()) return out;
    for (const Json& entry : files) {
        const std::string_view state = scan_state(entry);
        const Json* scan = scan_of(entry);
        if (state == "warn") {
            // A non-empty state proves that scan is an object, so the pointer needs no check here.
            // Counts of 3 and 70 print as 3/70; missing ones print as 0/?.
            const auto vt = scan->find("vt");
            const Json* vto = vt != scan->end() ? &*vt : nullptr;
            const auto m = whole_number(vto, "m");
            const auto n = whole_number(vto, "n");
            out.push_back(detail::join_text(
                "«", display_name(entry), "»: VirusTotal считает файл подозрительным (", m.value_or(0), "/",
                n ? std::to_string(*n) : std::string("?"), ") — отправлен с предупреждением"));
        } else if (state == "infected") {
            const auto t = scan->find("t");
            const std::string what =
                t != scan->end() && t->is_string() ? t->get<std::string>() : "найден вирус";
            out.push_back(
                detail::join_text("«", display_name(entry), "»: ", what, " — файл удалён и не отправлен"));
        }
    }
    return out;
}

AttachmentSendFlow::AttachmentSendFlow(std::int64_t channel_id, std::optional<std::int64_t> reply_to,
                                       std::shared_ptr<bool> cancel)
    : channel_id_(channel_id),
      reply_to_(reply_to),
      cancel_(cancel ? std::move(cancel) : std::make_shared<bool>(false)) {}

AttachmentSendFlow::Step AttachmentSendFlow::start() {
    return DoUpload{};
}

AttachmentSendFlow::Step AttachmentSendFlow::on_upload(Reply reply, Clock::time_point now) {
    // An empty reply means the request ended without a result; a reply holding an error carries
    // its own text for the user.
    if (!reply) return Done{std::string("прервано")};
    if (!*reply) return Done{reply->error().user_text()};
    const Json& value = **reply;
    if (value.is_object()) {
        const auto it = value.find("files");
        if (it != value.end() && it->is_array()) files_ = *it;
    }
    // With nothing pending, the scanning phase is skipped. A reply without a files array leaves
    // the list empty, and the flow then ends with no outcome.
    if (collect_pending_scans(files_).empty()) return after_scans();
    phase_ = SendPhase::Scanning;
    scan_start_ = now;
    return scan_pass(now);
}

AttachmentSendFlow::Step AttachmentSendFlow::scan_pass(Clock::time_point now) {
    if (*cancel_) return Done{};
    const auto pending = collect_pending_scans(files_);
    if (pending.empty()) return after_scans();
    // The deadline is tested between passes rather than between single checks, so a pass already
    // under way works through its queue first.
    if (now - scan_start_ > kScanDeadline)
        return Done{std::string("Проверка на вирусы затянулась — попробуй отправить ещё раз")};
    queue_.assign(pending.begin(), pending.end());
    return next_check(now);
}

AttachmentSendFlow::Step AttachmentSendFlow::next_check(Clock::time_point now) {
    if (queue_.empty()) return scan_pass(now);
    // The index stays at the front until its reply arrives; on_scan_check removes it.
    const std::size_t index = queue_.front();
    return DoScanCheck{index, scan_check_path(files_[index])};
}

AttachmentSendFlow::Step AttachmentSendFlow::on_scan_check(Reply reply, Clock::time_point now) {
    if (queue_.empty()) return scan_pass(now);
    const std::size_t index = queue_.front();
    // Removed whatever the reply says. An entry that is still pending is found again when the next
    // pass collects the list anew.
    queue_.pop_front();
    Json& entry = files_[index];
    if (reply && *reply) {
        const Json& value = **reply;
        // Only a finished result replaces the stored one. An answer that is still pending, or has
        // no scan object, leaves the entry pending for another pass.
        if (scan_state(value) != "pending" && scan_of(value) && entry.is_object())
            entry["scan"] = value["scan"];
        return next_check(now);
    }
    if (reply && reply->error().is_server_error() &&
        (reply->error().status == 400 || reply->error().status == 404)) {
        // A null scan has no state, so the entry stops being pending and later passes skip it, but
        // it stays in the list to be posted.
        if (entry.is_object()) entry["scan"] = nullptr;
        return next_check(now);
    }
    // Other failures pause the flow and then resume with the rest of the queue, so this file is
    // retried only in a later pass.
    waiting_ = Waiting::ScanRetry;
    return DoWait{kScanRetryWait};
}

AttachmentSendFlow::Step AttachmentSendFlow::on_wait_done(Clock::time_point now) {
    // The reason is cleared as it is read, so one wait resumes one path. A post retry sends the
    // stored body again without another scan pass.
    const Waiting was = std::exchange(waiting_, Waiting::None);
    if (was == Waiting::PostRetry) return post();
    return next_check(now);
}

AttachmentSendFlow::Step AttachmentSendFlow::after_scans() {
    if (*cancel_) return Done{};
    // Notices must come before the removal, since they also describe the infected entries that the
    // next line drops. If no file is left, those notices are all that tells the user why nothing
    // was posted.
    notices_ = scan_notices(files_);
    retain_attachment_scans(files_);
    if (files_.empty()) return Done{};
    phase_ = SendPhase::Sending;
    body_ = Json::object();
    body_["content"] = "";
    body_["attachments"] = message_attachment_records(files_);
    if (reply_to_) body_["reply_to"] = *reply_to_;
    retries_ = 0;
    return post();
}

AttachmentSendFlow::Step AttachmentSendFlow::post() {
    ++post_attempts_;
    return DoPost{detail::join_text("/channels/", channel_id_, "/messages"), body_};
}

AttachmentSendFlow::Step AttachmentSendFlow::on_post(Reply reply) {
    if (!reply) return Done{std::string("прервано")};
    if (!*reply) {
        const ApiError& e = reply->error();
        // Eight retries after the first post make at most nine posts, with 20 seconds of waiting
        // between them in total. Once cancelled or out of retries, the flow ends with the error
        // text instead.
        if (e.is_server_error() && e.code == "scan_pending" && retries_ < kMaxPostRetries && !*cancel_) {
            ++retries_;
            phase_ = SendPhase::Scanning;
            waiting_ = Waiting::PostRetry;
            return DoWait{kPostRetryWait};
        }
        if (e.is_session_expired()) return Done{std::string("сессия истекла")};
        return Done{e.user_text()};
    }
    const Json& value = **reply;
    if (value.is_object()) {
        const auto it = value.find("message");
        if (it != value.end()) {
            // A successful reply without a readable message still ends the flow, only with no
            // outcome.
            if (auto message = message_from_json(*it)) return Done{std::move(*message)};
        }
    }
    return Done{};
}

}  // namespace tamvex

#include "prefs/save_queue.h"

#include <algorithm>

#include "net/api_calls.h"

namespace tamvex {

namespace {

bool is_prefix(const PrefPath& prefix, const PrefPath& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

bool add_pending_pref_path(std::vector<PrefPath>& pending, PrefPath path) {
    if (path.empty()) return false;
    for (const auto& p : pending)
        if (is_prefix(p, path)) return false;
    std::erase_if(pending, [&](const PrefPath& p) { return is_prefix(path, p); });
    pending.push_back(std::move(path));
    return true;
}

std::optional<Json> build_pref_store_document(const std::optional<ApiResult>& fetched, const Json& local,
                                              const std::vector<PrefPath>& paths) {
    if (!fetched || !fetched->has_value() || !(*fetched)->is_object()) return std::nullopt;
    auto it = (*fetched)->find("prefs");
    Json base = it != (*fetched)->end() && it->is_object() ? *it : local;
    for (const auto& p : paths) copy_pref_path(base, local, p);
    return base;
}

PrefSaveQueue::PrefSaveQueue(Json& doc, PrefSaveOptions options) : doc_(&doc), options_(options) {}

std::chrono::milliseconds PrefSaveQueue::until(TimePoint t) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - ui_scheduler().now());
    return std::max(left, std::chrono::milliseconds(0));
}

void PrefSaveQueue::queue(PrefPath path, std::chrono::milliseconds delay, const ApiClient& api) {
    const TimePoint now = ui_scheduler().now();
    api_.emplace(api);
    if (!pending_since_) pending_since_ = now;
    add_pending_pref_path(pending_, std::move(path));
    if (!taken_.empty()) {
        // A save under way past its cap, or one whose store is on its way, is left to finish, so a
        // steady stream of changes cannot cancel every save and no older store lands after a newer
        // one; the new paths follow right after it.
        if (storing_ || now >= *taken_since_ + options_.max_wait) {
            const TimePoint at = std::min(now + delay, *pending_since_ + options_.max_wait);
            follow_up_at_ = follow_up_at_ ? std::min(*follow_up_at_, at) : at;
            return;
        }
        task_.reset();
        return_taken();
    }
    retry_delay_ = std::chrono::milliseconds(0);
    arm(std::min(now + delay, *pending_since_ + options_.max_wait));
}

void PrefSaveQueue::save_now() {
    if (pending_.empty() || !api_) return;
    const TimePoint now = ui_scheduler().now();
    if (!taken_.empty()) {
        follow_up_at_ = now;
        return;
    }
    retry_delay_ = std::chrono::milliseconds(0);
    arm(now);
}

void PrefSaveQueue::arm(TimePoint fire_at) {
    task_ = run(until(fire_at));
}

void PrefSaveQueue::return_taken() {
    for (auto& p : taken_) add_pending_pref_path(pending_, std::move(p));
    taken_.clear();
    if (taken_since_ && (!pending_since_ || *taken_since_ < *pending_since_)) pending_since_ = taken_since_;
    taken_since_.reset();
}

void PrefSaveQueue::clear() {
    task_.reset();
    storing_ = false;
    pending_.clear();
    taken_.clear();
    pending_since_.reset();
    taken_since_.reset();
    follow_up_at_.reset();
    retry_delay_ = std::chrono::milliseconds(0);
}

UiTask PrefSaveQueue::run(std::chrono::milliseconds wait) {
    co_await sleep_for(wait);
    for (;;) {
        if (pending_.empty() || !api_) {
            pending_since_.reset();
            co_return;
        }
        taken_ = std::move(pending_);
        pending_.clear();
        taken_since_ = pending_since_;
        pending_since_.reset();
        follow_up_at_.reset();
        const Json local = *doc_;
        ApiClient api = *api_;

        // An expired session is a failure like any other here: the save never signs the user out.
        auto fetch_call = io::get(api, "/prefs");
        std::optional<ApiResult> fetched = co_await std::move(fetch_call);
        std::optional<Json> base = build_pref_store_document(fetched, local, taken_);
        std::optional<ApiResult> stored;
        if (base) {
            Json body = Json::object();
            body["prefs"] = *base;
            auto store_call = io::send(api, HttpMethod::Put, "/prefs", std::move(body));
            storing_ = true;
            stored = co_await std::move(store_call);
            storing_ = false;
        }

        if (stored && stored->has_value()) {
            ++stored_;
            retry_delay_ = std::chrono::milliseconds(0);
            // Changes made while the save was under way stay in force locally and wait for the next one.
            for (const auto& p : pending_) copy_pref_path(*base, *doc_, p);
            *doc_ = std::move(*base);
            taken_.clear();
            taken_since_.reset();
            if (pending_.empty()) co_return;
            const TimePoint at = follow_up_at_.value_or(ui_scheduler().now());
            follow_up_at_.reset();
            co_await sleep_for(until(at));
            continue;
        }
        ++failed_;
        const TimePoint now = ui_scheduler().now();
        return_taken();
        // Retried on its own; the cap starts anew so an outage does not turn every change into a request.
        pending_since_ = now;
        retry_delay_ =
            retry_delay_.count() == 0 ? options_.retry_first : std::min(retry_delay_ * 2, options_.retry_max);
        co_await sleep_for(retry_delay_);
    }
}

}  // namespace tamvex

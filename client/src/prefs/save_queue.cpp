#include "prefs/save_queue.h"

#include <algorithm>

#include "net/api_calls.h"

namespace tamvex {

namespace {

bool session_expired(const std::optional<ApiResult>& r) {
    return r && !r->has_value() && r->error().is_session_expired();
}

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

Json build_pref_store_document(const std::optional<ApiResult>& fetched, const Json& local,
                               const std::vector<PrefPath>& paths) {
    Json base;
    const Json* server = nullptr;
    if (fetched && fetched->has_value() && (*fetched)->is_object()) {
        auto it = (*fetched)->find("prefs");
        if (it != (*fetched)->end() && it->is_object()) server = &*it;
    }
    base = server ? *server : local;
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
        // A save under way past its cap is left to finish, so a steady stream of changes cannot
        // cancel every save; the new paths follow right after it.
        if (now >= *taken_since_ + options_.max_wait) {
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
    pending_.clear();
    taken_.clear();
    pending_since_.reset();
    taken_since_.reset();
    follow_up_at_.reset();
    retry_delay_ = std::chrono::milliseconds(0);
}

void PrefSaveQueue::end_expired() {
    // Runs inside the save's own task: it is let go here and ends at its next step.
    task_.detach();
    clear();
    if (auto fn = on_expired_) fn();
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

        auto fetch_call = io::get(api, "/prefs");
        std::optional<ApiResult> fetched = co_await std::move(fetch_call);
        if (session_expired(fetched)) {
            end_expired();
            co_return;
        }
        Json base = build_pref_store_document(fetched, local, taken_);
        Json body = Json::object();
        body["prefs"] = base;
        auto store_call = io::send(api, HttpMethod::Put, "/prefs", std::move(body));
        std::optional<ApiResult> stored = co_await std::move(store_call);
        if (session_expired(stored)) {
            end_expired();
            co_return;
        }

        if (stored && stored->has_value()) {
            ++stored_;
            retry_delay_ = std::chrono::milliseconds(0);
            // Changes made while the save was under way stay in force locally and wait for the next one.
            for (const auto& p : pending_) copy_pref_path(base, *doc_, p);
            *doc_ = std::move(base);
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

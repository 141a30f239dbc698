#pragma once

// The debounced save of the preferences document: changed key paths wait here, and one task
// fetches the server copy, copies only those paths into it and stores it back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "net/api_client.h"
#include "prefs/prefs.h"
#include "tasks/scheduler.h"
#include "tasks/ui_task.h"

namespace tamvex {

struct PrefSaveOptions {
    // However often the user keeps changing things, a save starts at most this long after the
    // first change that waits.
    std::chrono::milliseconds max_wait{5000};
    // A failed save is tried again after this long, doubling up to `retry_max`.
    std::chrono::milliseconds retry_first{2000};
    std::chrono::milliseconds retry_max{60000};
};

// Adds a path to the pending list: nothing when it or a parent of it is already there; a new
// parent replaces the longer paths it covers. True when the list changed.
bool add_pending_pref_path(std::vector<PrefPath>& pending, PrefPath path);

// The document a save stores: the fetched server copy when its "prefs" is an object, the local
// copy when the server holds none ("prefs" null or not an object); then every path copied over
// from the local copy. None when the fetch failed: the whole local copy would overwrite what
// other devices stored, so the save waits for a copy it can read.
std::optional<Json> build_pref_store_document(const std::optional<ApiResult>& fetched, const Json& local,
                                              const std::vector<PrefPath>& paths);

class PrefSaveQueue {
  public:
    // `doc` is the view's preferences document; it must outlive the queue.
    explicit PrefSaveQueue(Json& doc, PrefSaveOptions options = {});
    PrefSaveQueue(const PrefSaveQueue&) = delete;
    PrefSaveQueue& operator=(const PrefSaveQueue&) = delete;

    // Call after writing the document. Every call restarts the wait with its own delay, within
    // the cap of `max_wait`. UI thread only.
    void queue(PrefPath path, std::chrono::milliseconds delay, const ApiClient& api);

    // The program ends: what waits goes out now instead of after its delay (a save under way is
    // followed at once, a failed one is tried again at once). UI thread only.
    void save_now();

    // A state reply may replace the document only while no change waits or is being stored.
    bool accepts_server_copy() const { return pending_.empty() && taken_.empty(); }

    const std::vector<PrefPath>& pending() const { return pending_; }
    // The paths of the save under way (fetching or storing).
    const std::vector<PrefPath>& in_flight() const { return taken_; }
    std::uint64_t stored_count() const { return stored_; }
    std::uint64_t failed_count() const { return failed_; }

    // Forgets everything (log-out): the running save is dropped.
    void clear();

  private:
    using TimePoint = Scheduler::Clock::time_point;

    UiTask run(std::chrono::milliseconds wait);
    void arm(TimePoint fire_at);
    void return_taken();
    std::chrono::milliseconds until(TimePoint t) const;

    Json* doc_;
    PrefSaveOptions options_;
    std::optional<ApiClient> api_;
    std::vector<PrefPath> pending_;
    std::vector<PrefPath> taken_;
    std::optional<TimePoint> pending_since_;
    std::optional<TimePoint> taken_since_;
    std::optional<TimePoint> follow_up_at_;
    std::chrono::milliseconds retry_delay_{0};
    std::uint64_t stored_ = 0;
    std::uint64_t failed_ = 0;
    // A store is on its way: it is never cancelled, or an older document could land after a newer one.
    bool storing_ = false;
    UiTask task_;
};

}  // namespace tamvex

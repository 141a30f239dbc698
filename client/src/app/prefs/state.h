#pragma once

// The preference document and its debounced save.

#include "app/session/parts.h"
#include "app/view_types.h"
#include "net/api_client.h"
#include "prefs/keys.h"
#include "prefs/save_queue.h"
#include "tasks/ui_task.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tamvex {

// The paths waiting for the preference save, as the state reply and log-out ask about them:
// empty only while no change waits and none is being stored.
class PendingPrefPaths {
  public:
    PendingPrefPaths(PrefSaveQueue& queue, const ApiClient& api) : queue_(&queue), api_(&api) {}
    PendingPrefPaths(const PendingPrefPaths&) = delete;
    PendingPrefPaths& operator=(const PendingPrefPaths&) = delete;
    // Queues these paths (and only these) with a setting's usual wait.
    PendingPrefPaths& operator=(std::vector<PrefPath> paths) {
        queue_->clear();
        for (auto& p : paths) queue_->queue(std::move(p), kSettingSaveDelay, *api_);
        return *this;
    }
    bool empty() const { return queue_->accepts_server_copy(); }
    void clear() { queue_->clear(); }
    const std::vector<PrefPath>& waiting() const { return queue_->pending(); }

  private:
    PrefSaveQueue* queue_;
    const ApiClient* api_;
};

// The account's preference document and its saves: a save still waiting, or the whole document
// kept where the next account's server holds none, would land in the next account.
struct PrefsOfSession : SessionPart<PrefsOfSession> {
    // The saves go through the session's server access.
    explicit PrefsOfSession(const ApiClient& api) : pending_pref_paths{pref_saver, api} {}

    Json prefs = Json::object();
    // The debounced save of `prefs`; it holds the waiting paths and the running save.
    PrefSaveQueue pref_saver{prefs};
    PendingPrefPaths pending_pref_paths;
};

struct PrefsState : PrefsOfSession {
    using PrefsOfSession::PrefsOfSession;

    bool mute_expiry_pending = false;
    std::int64_t mute_next_expiry = 0;
};

}  // namespace tamvex

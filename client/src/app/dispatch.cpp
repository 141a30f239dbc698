#include "app/app_view.h"
#include "connection/connection.h"

namespace tamvex {

void AppView::dispatch_server_event(const Json& event) {
    // Server events are matched by "t"; names this build does not handle yet are ignored.
    (void)event;
}

void AppView::apply_prefs() {
    const Json* media = nullptr;
    if (auto it = prefs.find("media"); it != prefs.end() && it->is_object()) media = &*it;
    noise_suppression = true;
    if (media)
        if (auto k = media->find("krisp"); k != media->end() && k->is_boolean())
            noise_suppression = k->get<bool>();
}

void AppView::publish_own_activity() {
    if (my_status == "invisible") return;
    // Nothing detects games or media yet, so the list is what detection left (none).
    Json activities = activity_state.detected.is_array() ? activity_state.detected : Json::array();
    std::string text = activities.dump();
    if (activity_state.last_published == text) return;
    if (!connection) return;
    connection->send_json(Json{{"t", "activity"}, {"activities", std::move(activities)}});
    activity_state.last_published = std::move(text);
}

void AppView::update_mute_expiry() {
    mute_expiry_pending = false;
    mute_next_expiry = 0;
    auto it = prefs.find("mutes");
    if (it == prefs.end() || !it->is_object()) return;
    for (const auto& [key, value] : it->items()) {
        if (!value.is_number()) continue;
        const double d = value.get<double>();
        if (d <= 0) continue;
        const auto deadline = static_cast<std::int64_t>(d);
        if (!mute_expiry_pending || deadline < mute_next_expiry) mute_next_expiry = deadline;
        mute_expiry_pending = true;
    }
}

}  // namespace tamvex

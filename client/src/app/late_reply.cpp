/*
 * Awaits a look-up's call in a kept task and passes the answer on, judged by the session serial
 * read when the look-up began.
 */
#include "app/late_reply.h"

#include "app/app_view.h"
#include "app/session/state.h"

namespace tamvex {

namespace {

UiTask cache_lookup_task(std::weak_ptr<AppView> weak, std::uint64_t session, IoCall<ApiResult> call,
                         LateReplyStep apply) {
    auto answer = co_await std::move(call);
    // Locked only after the wait, so a pending look-up does not keep the view alive.
    auto view = weak.lock();
    if (!view) co_return;
    if (view->session.session_serial != session) answer.reset();
    apply(*view, std::move(answer));
}

}  // namespace

void run_cache_lookup(AppView& view, IoCall<ApiResult> call, LateReplyStep apply) {
    detail::keep_command(view, cache_lookup_task(view.weak_from_this(), view.session.session_serial, std::move(call),
                                                 std::move(apply)));
}

}  // namespace tamvex

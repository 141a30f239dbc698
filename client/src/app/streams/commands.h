#pragma once

// Steps on the own screen share that the view's handlers of other features take.

namespace tamvex {

struct AppView;

// A share stopped while the server's answer to its start was on its way is let go when the
// connection is lost: that answer can no longer come, and the view would hold the dead share.
void drop_unanswered_share(AppView& view);

}  // namespace tamvex

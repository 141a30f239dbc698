#include "app/chat_pane.h"

#include "app/app_view.h"

namespace tamvex {

AppView& ChatPane::self() {
    return static_cast<AppView&>(*this);
}

const AppView& ChatPane::self() const {
    return static_cast<const AppView&>(*this);
}

}  // namespace tamvex

#pragma once

#include <cstdint>

namespace tamvex {

// What the views laid out for a message goes when it is deleted or edited: the views say how (the
// layouts are theirs), the event handlers call it. Nothing happens while no view has said.
using MessageLayoutsForget = void (*)(std::int64_t message_id);
void set_message_layouts_forget(MessageLayoutsForget forget);
void forget_message_layouts(std::int64_t message_id);

}  // namespace tamvex

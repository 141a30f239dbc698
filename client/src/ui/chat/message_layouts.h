#pragma once

#include <cstdint>

namespace tamvex::ui {

// Drops the text layouts of a message's rows (its texts and code blocks) from the text cache.
void drop_message_layouts(std::int64_t message_id);

}  // namespace tamvex::ui

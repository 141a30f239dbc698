#pragma once

// Files dropped on the chat pane wait here, read and checked, until the user sends the composer.

#include "net/upload.h"

#include <cstdint>
#include <vector>

namespace tamvex {

struct StagedFiles {
    std::int64_t channel_id = 0;  // the channel they were dropped in; a channel switch drops them
    std::vector<UploadFile> files;
};

}  // namespace tamvex

// Dropped files wait with the composer until the user sends.
#include "app/composer_stage.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"

#include "actions/attachments.h"
#include "actions/message_send.h"

#include <algorithm>

namespace tamvex {

namespace {

// Runs when the files have been read, and adds the whole drop or nothing. Per-file errors are
// reported even if the rest is then staged.
void add_staged(AppView& view, std::int64_t channel_id, ReadFilesResult read) {
    for (const auto& e : read.errors) view.set_status_text(e);
    std::vector<UploadFile>& files = read.files;
    if (read.too_many) {
        // The actual count is not known here, so one above the limit is passed just to obtain the
        // refusal text.
        view.set_status_text(*file_count_refusal(kMaxFilesPerSend + 1));
        view.notify();
        return;
    }
    // The user moved on while the files were read: they belong to a channel no longer open.
    if (files.empty() || view.servers.current_channel != channel_id) {
        view.notify();
        return;
    }
    StagedFiles& staged = view.chat.staged_files;
    // Only one channel's files are staged at a time; those held for another channel are discarded
    // here.
    if (staged.channel_id != channel_id) staged = StagedFiles{channel_id, {}};
    // Counted again because another drop may have been staged during the read. With a limit of 6
    // and 4 held, two drops of 2 each start with room for 2; the first brings the total to 6 and
    // the second, making 8, is refused.
    if (auto refusal = file_count_refusal(staged.files.size() + files.size())) {
        view.set_status_text(*refusal);
        view.notify();
        return;
    }
    for (auto& f : files) staged.files.push_back(std::move(f));
    view.notify();
}

}  // namespace

void stage_dropped_files(AppView& view, std::vector<std::string> paths) {
    if (paths.empty() || !view.servers.current_channel ||
        !may_post(*view.servers.current_channel, view.servers.servers, view.session.me.tid))
        return;
    const std::int64_t channel = *view.servers.current_channel;
    const StagedFiles& staged = view.chat.staged_files;
    // Files held for another channel take no room, since add_staged replaces them.
    const std::size_t held = staged.channel_id == channel ? staged.files.size() : 0;
    // The min keeps this unsigned subtraction from wrapping to a huge number if more than the
    // limit were held.
    const std::size_t room = kMaxFilesPerSend - std::min(held, kMaxFilesPerSend);
    run_command<ReadFilesResult>(view, io::read_files(std::move(paths), room),
                                 [channel](AppView& v, std::optional<ReadFilesResult> result) {
                                     if (result) add_staged(v, channel, std::move(*result));
                                 });
}

void unstage_file(AppView& view, std::size_t index) {
    auto& files = view.chat.staged_files.files;
    if (index >= files.size()) return;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
    view.notify();
}

bool send_staged_files(AppView& view, std::int64_t channel_id) {
    // Emptied before the checks, so a repeated send finds nothing to post, and files staged for a
    // different channel are let go as well.
    StagedFiles staged = std::exchange(view.chat.staged_files, StagedFiles{});
    if (staged.channel_id != channel_id || staged.files.empty()) return false;
    attach_files(view, channel_id, std::move(staged.files));
    return true;
}

}  // namespace tamvex

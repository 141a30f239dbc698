/*
 * Forwards preview buffers to the frame writer until their channel closes, and separately ends
 * this process once its parent has ended.
 */
#include "previews.h"

#include "platform/process_watch.h"

namespace tcap {

void send_previews(PreviewChannel previews, FrameWriterPtr writer) {
    for (;;) {
        bool closed = false;
        auto p = previews->recv(std::nullopt, &closed);
        if (closed) return;
        if (p) writer->write_frame(kMsgPreview, *p);
    }
}

void watch_parent(uint32_t pid) {
    wait_for_process_end(pid);
    end_process(0);
}

}  // namespace tcap

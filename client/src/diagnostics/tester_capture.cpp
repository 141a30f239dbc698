/*
 * Switches key capture by pairing the key filter with a Capture command to the journal, which is
 * posted only once the filter is in place.
 */
#include "diagnostics/tester_capture.h"

#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "platform/global_hotkeys/key_capture.h"

namespace tamvex {

bool set_key_capture(bool on) {
    if (on) {
        // Turning it on twice keeps the installed filter and the code captured so far.
        if (!key_capture_filter_installed()) {
            set_captured_vk(0);
            if (!install_key_capture_filter()) {
                if (auto state = process_tester_state())
                    set_tester_error(*state, "Не удалось начать выбор клавиши. Попробуй ещё раз");
                return false;
            }
        }
        post_journal_command(JournalCommand::capture(true));
        return true;
    }
    remove_key_capture_filter();
    set_captured_vk(0);
    post_journal_command(JournalCommand::capture(false));
    return true;
}

}  // namespace tamvex

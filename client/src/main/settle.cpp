#include "main/settle.h"

#include "net/io_thread.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "ui/layer_kinds.h"
#include "util/heap.h"
#include "util/resident.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// The first load's side requests and the update check run in the first seconds of the main phase.
constexpr auto kAfterMainPhase = 10s;
// A window that painted nothing for this long is taken as idle: no frame pays for pages coming back.
constexpr auto kQuietSpell = 4s;
// The fonts of views not shown yet are loaded once the window has been still this long.
constexpr auto kFontsQuietSpell = 1500ms;

// Waits for the first painted frame of the main phase, then `after`, then for a quiet spell of the
// window; then runs its action.
class Settle : public QObject {
  public:
    Settle(tfw::Window& window, std::function<bool()> main_phase, std::chrono::milliseconds after,
           std::chrono::milliseconds quiet, std::function<void()> act)
        : QObject(window.widget()),
          window_(&window),
          main_phase_(std::move(main_phase)),
          after_(after),
          quiet_(quiet),
          act_(std::move(act)) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { check(); });
        window.widget()->installEventFilter(this);
    }

    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && main_phase_()) {
            o->removeEventFilter(this);
            painted_ = window_->frames_painted();
            timer_.start(after_);
        }
        return false;
    }

  private:
    void check() {
        const std::uint64_t painted = window_->frames_painted();
        if (painted != painted_) {
            painted_ = painted;
            timer_.start(quiet_);
            return;
        }
        act_();
        deleteLater();
    }

    tfw::Window* window_;
    std::function<bool()> main_phase_;
    std::chrono::milliseconds after_, quiet_;
    std::function<void()> act_;
    QTimer timer_;
    std::uint64_t painted_ = 0;
};

}  // namespace

void release_start_memory_when_idle(tfw::Window& window, std::function<bool()> shows_main_phase) {
    if (!window.widget()) return;
    new Settle(window, std::move(shows_main_phase), kAfterMainPhase, kQuietSpell, [] {
        (void)post_to_io_thread(IoLane::Background, [] {
            const std::size_t code = release_code_pages();
            return_freed_heap();
            if (std::getenv("TAMVEX_STARTUP_TRACE"))
                std::fprintf(stderr, "settle: released %zu KiB of code pages\n", code / 1024);
        });
    });
}

void prepare_fonts_when_idle(tfw::Window& window, std::function<bool()> shows_main_phase,
                             std::vector<tfw::TextLook> looks) {
    if (!window.widget()) return;
    for (const tfw::TextLook& look : ui::dialog_text_looks()) looks.push_back(look);
    new Settle(window, std::move(shows_main_phase), kFontsQuietSpell, kFontsQuietSpell,
               [looks = std::move(looks)]() mutable { tfw::prepare_text_looks_in_turns(std::move(looks)); });
}

}  // namespace tamvex

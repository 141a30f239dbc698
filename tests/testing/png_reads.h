#pragma once

// Counts the PNG pictures read on the UI thread, where the frames run: Qt reads a colour emoji's
// picture from the font each time it shapes a text holding one (the picture gives the glyph's width)
// and each time it draws one in a colour it has not drawn it in. Include it in one file of a test
// program linked with -Wl,--export-dynamic-symbol=png_read_image: the program's own definition
// takes the place of the library's.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

namespace testing_png {

inline std::atomic<int>& ui_reads() {
    static std::atomic<int> n{0};
    return n;
}

}  // namespace testing_png

extern "C" void png_read_image(void* png, void* rows) {
    using Read = void (*)(void*, void*);
    static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "png_read_image"));
    if (gettid() == getpid()) ++testing_png::ui_reads();
    real(png, rows);
}

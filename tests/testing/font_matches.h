#pragma once

// Counts the font matches Qt asks of fontconfig: each loads a font of a look met for the first time
// (or walks the installed faces for a fallback). Include it in one file of a test program: the
// program's own definition takes the place of fontconfig's. Only the UI thread's count: the emoji
// pictures' thread loads its own fonts, off the frames.

#include <dlfcn.h>
#include <unistd.h>

namespace testing_fonts {

inline int& font_matches() {
    static int n = 0;
    return n;
}

}  // namespace testing_fonts

extern "C" void* FcFontMatch(void* config, void* pattern, void* result) {
    using Match = void* (*)(void*, void*, void*);
    static const auto real = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
    if (gettid() == getpid()) ++testing_fonts::font_matches();
    return real(config, pattern, result);
}

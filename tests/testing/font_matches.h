#pragma once

// Counts the font matches Qt asks of fontconfig: each loads a font of a look met for the first time
// (or walks the installed faces for a fallback). Include it in one file of a test program: the
// program's own definition takes the place of fontconfig's. Only the UI thread's count: the emoji
// pictures' thread loads its own fonts, off the frames.

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <dlfcn.h>
#include <unistd.h>

namespace testing_fonts {

inline int& font_matches() {
    static int n = 0;
    return n;
}

// A font size no earlier call in this program asked for: Qt keeps every font it loaded until the
// process ends, so a look a test loads is loaded already when the program runs its tests again
// (--gtest_repeat).
inline int unmet_font_px() {
    static int px = 200;
    return ++px;
}

// Whether the count sees a font being loaded, shown with a size nothing has asked for: after an
// earlier run in the same program a test's own looks load nothing, and its count would prove
// nothing.
inline bool font_matches_seen() {
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(unmet_font_px());
    const int before = font_matches();
    QTextLayout layout(QStringLiteral("Aa"), font);
    layout.beginLayout();
    (void)layout.createLine();
    layout.endLayout();
    return font_matches() > before;
}

}  // namespace testing_fonts

extern "C" void* FcFontMatch(void* config, void* pattern, void* result) {
    using Match = void* (*)(void*, void*, void*);
    static const auto real = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
    if (gettid() == getpid()) ++testing_fonts::font_matches();
    return real(config, pattern, result);
}

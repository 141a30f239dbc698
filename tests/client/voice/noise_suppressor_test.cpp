// The noise-suppression binding against stand-in libraries built with the tests.
#include "client/voice/dfn_folder.h"
#include "client/voice/signals.h"
#include "program_paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using testing::DfnFolder;

TEST(NoiseSuppressorBinding, LoadsTheCheckedLibraryAndRemovesDc) {
    DfnFolder f(DFN_STAND_IN_480);
    auto ns = load_noise_suppressor(f.files);
    ASSERT_TRUE(ns) << ns.error();
    // One sample short of the 960 a frame holds: the call must fail and leave the buffer as it
    // was, which the next check compares sample by sample.
    std::vector<float> frame(959, 0.5f);
    EXPECT_EQ((*ns)->process(frame).error(), "Неверный размер аудиокадра");
    EXPECT_EQ(frame, std::vector<float>(959, 0.5f));
    std::vector<float> dc(960, 0.5f);
    // process() writes its result over its input, so the constant 0.5 is put back before each
    // call. Fifty frames of 20 ms give the filter a second to settle, and only the last frame's
    // output is checked.
    for (int i = 0; i < 50; ++i) {
        dc.assign(960, 0.5f);
        ASSERT_TRUE((*ns)->process(dc));
    }
    for (float v : dc) EXPECT_LT(std::fabs(v), 1e-3f);
}

// Each case starts from a folder that would load and changes one thing, so the error can come only
// from that change. The last case spoils nothing: its library itself is the misfit.
TEST(NoiseSuppressorBinding, RefusesWhatItCannotTrust) {
    struct Case {
        const char* name;
        const char* library;
        std::function<void(DfnFolder&)> spoil;
        // Only the start of the text is compared, since some errors go on with details after it,
        // as the one for a missing model does after its colon.
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"wrong model digest", DFN_STAND_IN_480,
         [](DfnFolder& f) { std::ofstream(f.dir / "dfn3.model", std::ios::app) << "x"; },
         "Модель шумодава повреждена"},
        {"wrong library digest", DFN_STAND_IN_480,
         [](DfnFolder& f) { f.files.library_sha256 = std::string(64, '0'); },
         "Библиотека шумодава повреждена"},
        {"world-writable library", DFN_STAND_IN_480,
         [](DfnFolder& f) { ::chmod((f.dir / "libtamvex_dfn.so").c_str(), 0757); },
         "Файлы шумодава может изменить другой пользователь"},
        {"group-writable model", DFN_STAND_IN_480,
         [](DfnFolder& f) { ::chmod((f.dir / "dfn3.model").c_str(), 0664); },
         "Файлы шумодава может изменить другой пользователь"},
        {"world-writable folder", DFN_STAND_IN_480, [](DfnFolder& f) { ::chmod(f.dir.c_str(), 0777); },
         "Файлы шумодава может изменить другой пользователь"},
        {"model over the size cap", DFN_STAND_IN_480, [](DfnFolder& f) { f.files.model_size_limit = 4; },
         "Модель шумодава повреждена"},
        {"missing model", DFN_STAND_IN_480, [](DfnFolder& f) { fs::remove(f.dir / "dfn3.model"); },
         "Нет модели шумодава: "},
        {"missing library", DFN_STAND_IN_480, [](DfnFolder& f) { fs::remove(f.dir / "libtamvex_dfn.so"); },
         "Не удалось загрузить шумодав ("},
        {"relative folder", DFN_STAND_IN_480, [](DfnFolder& f) { f.files.folder = "relative"; },
         "Нет папки приложения"},
        {"hop of 512", DFN_STAND_IN_512, [](DfnFolder&) {}, "Неверный формат модели шумодава"},
    };
    // A new folder for each case, so one case's damage never reaches the next.
    for (const auto& c : cases) {
        DfnFolder f(c.library);
        c.spoil(f);
        auto ns = load_noise_suppressor(f.files);
        ASSERT_FALSE(ns) << c.name;
        EXPECT_EQ(ns.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << ns.error();
    }
}

// The library loads without complaint here; the fault shows only once a frame of the right size
// has been processed.
TEST(NoiseSuppressorBinding, ANanFromTheLibraryFailsTheFrame) {
    DfnFolder f(DFN_STAND_IN_NAN);
    auto ns = load_noise_suppressor(f.files);
    ASSERT_TRUE(ns) << ns.error();
    std::vector<float> frame(960, 0.1f);
    EXPECT_EQ((*ns)->process(frame).error(), "Некорректный сигнал шумодава");
}

// The library and model the build places beside the client, checked against the digests the build
// gave the client: they load, and take the noise out of speech in a fan's and a street's noise.
TEST(NoiseSuppressorLibrary, TheOneBuiltBesideTheClientLoadsAndSuppressesNoise) {
    auto files = default_noise_suppressor_files();
    ASSERT_TRUE(files) << files.error();
    // Only the folder is replaced: the digests stay those the defaults carry, so the library is
    // checked against them.
    files->folder = fs::path(TAMVEX_DFN_LIBRARY).parent_path();
    struct Case {
        const char* name;
        std::vector<float> noise;
        double least_reduction_db;
    };
    // Twenty seconds at 48 kHz are 960000 samples, exactly 1000 frames, so the loop below leaves
    // no unprocessed tail.
    const size_t n = 48000 * 20;
    const auto speech = testing::voiced_speech(n, 1);
    const std::vector<Case> cases = {{"fan", testing::fan_noise(n), 12},
                                     {"street", testing::street_noise(n), 8}};
    for (const auto& c : cases) {
        // A new suppressor for each noise: what it learnt from the fan must not help it with the
        // street.
        auto ns = load_noise_suppressor(*files);
        ASSERT_TRUE(ns) << ns.error();
        std::vector<float> in(n), out(n);
        for (size_t i = 0; i < n; ++i) in[i] = speech[i] + c.noise[i];
        // The noisy mix stays in `in` for the comparison, while `out` is overwritten frame by
        // frame.
        out = in;
        for (size_t at = 0; at + 960 <= n; at += 960)
            ASSERT_TRUE((*ns)->process(std::span(out).subspan(at, 960)));
        // After the first four seconds, in which it learns the noise.
        const auto f = testing::suppression_figures(in, out, 4 * 48000);
        EXPECT_GE(f.noise_reduction_db, c.least_reduction_db) << c.name;
        EXPECT_LE(f.speech_loss_db, 2.0) << c.name;
        // A negative loss means speech came out louder; up to 1 dB of that is accepted.
        EXPECT_GE(f.speech_loss_db, -1.0) << c.name;
    }
}

}  // namespace
}  // namespace tamvex

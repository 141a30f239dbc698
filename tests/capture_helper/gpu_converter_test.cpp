/*
 * Tests the BGRA to NV12 converter on an emulated compute device, so no graphics hardware is
 * needed. The converter is created for a fixed output size and an optional low size, then fed
 * frames of varying source size. Its output is compared with the processor path, and the line
 * reporting the difference between the two is checked to the character.
 */
#include <gtest/gtest.h>

#include "capture_helper/test_pattern.h"

#include "gpu_converter.h"
#include "picture.h"

using namespace tcap;

namespace {

std::shared_ptr<ComputeDevice> emulated() {
    return make_emulated_compute_device();
}

}  // namespace

TEST(GpuConverter, SizesAndOrder) {
    // The last pair is even but has a zero height, and is refused with the same message as the odd
    // sizes.
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {2u, 0u}}) {
        auto c = GpuNv12Converter::create(emulated(), w, h, std::nullopt);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), "размер " + std::to_string(w) + "×" + std::to_string(h) + " не чётный");
    }
    // The main size is fine here; the odd width of the low picture alone is enough to refuse
    // creation.
    auto low_bad = GpuNv12Converter::create(emulated(), 64, 36, std::pair{5u, 4u});
    EXPECT_FALSE(low_bad);
    auto c = GpuNv12Converter::create(emulated(), 64, 36, std::nullopt);
    ASSERT_TRUE(c);
    std::vector<uint8_t> main;
    // convert_copy works on the picture kept by an earlier convert_frame, so before the first
    // frame it can only return an error.
    EXPECT_EQ(c->convert_copy(main, nullptr).error(), "кадра ещё нет");
    EXPECT_FALSE(open_compute_device()) << "no compute device is driven on this platform";
}

// The kernel agrees closely with the processor path it replaces.
TEST(GpuConverter, EmulationMatchesTheProcessorPath) {
    // One case each for shrinking, equal size and enlarging. Halving the outputs gives 32x18,
    // 32x18 and 40x30, all even as the low size requires.
    struct Case {
        uint32_t sw, sh, w, h;
    } cases[] = {{96, 54, 64, 36}, {64, 36, 64, 36}, {40, 30, 80, 60}};
    for (auto& k : cases) {
        auto src = tcap_test::noise_picture(k.sw, k.sh, k.sw);
        auto c = GpuNv12Converter::create(emulated(), k.w, k.h, std::pair{k.w / 2, k.h / 2});
        ASSERT_TRUE(c);
        std::vector<uint8_t> main, low;
        ASSERT_TRUE(c->convert_frame(src, k.sw, k.sh, main, &low));
        // NV12 has one luma byte per pixel and half as many chroma bytes: 64x36 gives 2304 + 1152
        // = 3456.
        ASSERT_EQ(main.size(), size_t(k.w) * k.h * 3 / 2);
        ASSERT_EQ(low.size(), size_t(k.w / 2) * (k.h / 2) * 3 / 2);
        // The reference is made in two steps, scaling in BGRA at four bytes per pixel and then
        // converting the scaled rows.
        std::vector<uint8_t> scaled(size_t(k.w) * k.h * 4), ref(main.size());
        scale_image(src, int32_t(k.sw), int32_t(k.sh), int32_t(k.w), int32_t(k.h), scaled);
        bgra_to_nv12_rows(scaled, k.w, k.h, ref);
        auto y =
            plane_diff(std::span(main).first(size_t(k.w) * k.h), std::span(ref).first(size_t(k.w) * k.h));
        auto uv =
            plane_diff(std::span(main).subspan(size_t(k.w) * k.h), std::span(ref).subspan(size_t(k.w) * k.h));
        EXPECT_LE(y.max, 2) << k.sw << "→" << k.w;
        EXPECT_LE(uv.max, 2) << k.sw << "→" << k.w;
        // A repeat converts the kept copy again, to the same bytes.
        std::vector<uint8_t> again;
        ASSERT_TRUE(c->convert_copy(again, nullptr));
        EXPECT_EQ(again, main);
    }
}

TEST(GpuConverter, WhiteBlackAndTheCheckLine) {
    std::vector<uint8_t> white(8 * 4 * 4, 255);
    auto c = GpuNv12Converter::create(emulated(), 8, 4, std::nullopt);
    std::vector<uint8_t> out;
    ASSERT_TRUE(c->convert_frame(white, 8, 4, out, nullptr));
    EXPECT_EQ(out[0], 235);
    // The 8x4 luma plane fills bytes 0 to 31, so byte 32 is the first chroma value, neutral for
    // white.
    EXPECT_EQ(out[32], 128);
    EXPECT_EQ(
        gpu_check_line(white, 8, 4, out, 8, 4),
        "[gpu-check] 8×4 → 8×4: Y откл. ср 0.000 макс 0 >2: 0.000% | UV откл. ср 0.000 макс 0 >2: 0.000%");
    // Spoils one luma byte of 32: the difference is 235 - 16 = 219, the mean 219 / 32 = 6.844, and
    // the share above two 1 / 32 = 3.125%. Chroma is untouched and stays at zero.
    out[0] = 16;
    EXPECT_EQ(
        gpu_check_line(white, 8, 4, out, 8, 4),
        "[gpu-check] 8×4 → 8×4: Y откл. ср 6.844 макс 219 >2: 3.125% | UV откл. ср 0.000 макс 0 >2: 0.000%");
}

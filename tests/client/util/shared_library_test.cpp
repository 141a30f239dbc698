#include "util/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamvex {
namespace {

// A library loaded by name: its functions are found and called; a missing library or a missing
// function gives false instead of a null the caller would jump to.
TEST(SharedLibrary, FindsFunctionsAndRefusesWhatIsMissing) {
    double (*cosine)(double) = nullptr;
    double (*sine)(double) = nullptr;
    ASSERT_TRUE(load_shared_library(
        "libm.so.6", {{"cos", reinterpret_cast<void**>(&cosine)}, {"sin", reinterpret_cast<void**>(&sine)}}));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_DOUBLE_EQ(sine(0.0), 0.0);

    void* none = nullptr;
    EXPECT_FALSE(load_shared_library("libtamvex-no-such-library.so.9", {{"cos", &none}}));
    EXPECT_FALSE(load_shared_library(
        "libm.so.6", {{"cos", reinterpret_cast<void**>(&cosine)}, {"tamvex_no_such_function", &none}}));
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace tamvex

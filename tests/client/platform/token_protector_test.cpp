/*
 * Checks that a token survives being protected and opened again, that damaged text and text made
 * under another key are refused, and that the key file's permissions decide whether it is used.
 * The fixture points VDRM_KEY_DIR into a new temporary directory for each test, so tests share no
 * key.
 */
#include "platform/token_protector/token_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tamvex {
namespace {

class TokenProtector : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tamvex-key-test-XXXXXX";
        // mkdtemp writes the final name over the six X's, so the pattern must be a writable array.
        dir_ = ::mkdtemp(pattern);
        ::setenv("VDRM_KEY_DIR", (dir_ / "keys").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VDRM_KEY_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(TokenProtector, RoundTripWithAPrivateKeyFile) {
    const std::string token = "eyJhbGciOi.eyJleHAiOjF9.c2ln";
    auto stored = protect_token(token);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with("prot:v1:"));
    EXPECT_EQ(stored->find(token), std::string::npos);
    EXPECT_NE(*protect_token(token), *stored);  // a fresh nonce each time
    EXPECT_EQ(unprotect_token(*stored), token);
    EXPECT_EQ(unprotect_token(*protect_token("")), "");

    struct stat st {};
    ASSERT_EQ(::stat(token_key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // SetUp names this directory but does not create it, so its mode comes from the code under
    // test.
    ASSERT_EQ(::stat(token_key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
}

TEST_F(TokenProtector, DamagedOrForeignDataIsRefused) {
    auto stored = *protect_token("secret-token");
    std::string flipped = stored;
    // A character in the middle: the last ones before the padding carry bits the decoder ignores.
    const std::size_t at = flipped.size() / 2;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(unprotect_token(flipped));
    EXPECT_FALSE(unprotect_token("secret-token"));
    EXPECT_FALSE(unprotect_token("prot:v1:"));
    EXPECT_FALSE(unprotect_token("prot:v1:!!!!"));
    // Keeps the 8 characters of the prefix and 12 of the data.
    EXPECT_FALSE(unprotect_token(stored.substr(0, 20)));

    // Another user's key (here: a new one) cannot open it.
    std::filesystem::remove(token_key_file());
    EXPECT_FALSE(unprotect_token(stored));
    // Protecting makes a new key, so the next check fails on a wrong key, not on a missing one.
    ASSERT_TRUE(protect_token("x"));
    EXPECT_FALSE(unprotect_token(stored));
}

TEST_F(TokenProtector, KeyReadableByOthersIsNotUsedNorReplaced) {
    auto stored = *protect_token("t");
    ::chmod(token_key_file().c_str(), 0644);
    EXPECT_FALSE(unprotect_token(stored));
    EXPECT_FALSE(protect_token("t"));
    ::chmod(token_key_file().c_str(), 0600);
    // The old text opens again, so the refused calls left the key as it was.
    EXPECT_EQ(unprotect_token(stored), "t");
}

}  // namespace
}  // namespace tamvex

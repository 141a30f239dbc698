#pragma once

// The tokens a demo server handed out, kept in its state folder so that a restarted server still
// knows the session a client saved.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vdrm_test {

// token -> tid of the tokens stored in `dir` that have not run out by `now_s`; empty when there
// is no file or it does not read.
std::map<std::string, std::string> load_tokens(const std::filesystem::path& dir, std::int64_t now_s);
// Adds one token, dropping those that ran out; the file is replaced whole, never left half written.
bool store_token(const std::filesystem::path& dir, const std::string& token, const std::string& tid,
                 std::int64_t exp_s, std::int64_t now_s);

}  // namespace vdrm_test

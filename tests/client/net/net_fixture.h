#pragma once

#include "net/api_client.h"
#include "server/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tamvex::testing {

// A fresh folder under /tmp, removed at the end.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/tamvex-net-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for a scope.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A data folder and a key folder of their own for a test.
struct IsolatedDirs {
    TempDir data;
    TempDir keys;
    EnvVar data_env{"VDRM_DATA_DIR", data.path().string()};
    EnvVar key_env{"VDRM_KEY_DIR", keys.path().string()};
};

// One local test server per test, plain or TLS by the test parameter.
class ServerTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        vdrm_test::ServerOptions options;
        options.tls = GetParam();
        server = std::make_unique<vdrm_test::TestServer>(options);
        ASSERT_TRUE(server->start());
        api = std::make_unique<ApiClient>(server->base_url(), ApiClientOptions{server->ca_file()});
        token = server->add_account("100000000000000001", "demo");
        api->set_token(token);
    }
    void TearDown() override { server->stop(); }

    std::unique_ptr<vdrm_test::TestServer> server;
    std::unique_ptr<ApiClient> api;
    std::string token;
};

inline std::string transport_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Tls" : "Plain";
}

}  // namespace tamvex::testing

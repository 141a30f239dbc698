#pragma once

#include <string>

namespace vdrm_test {

// A throw-away CA and a server certificate it signed for 127.0.0.1, ::1 and localhost, all PEM.
// Made fresh each time; never written anywhere but the test's own temporary folder.
struct TestCertificates {
    std::string ca_cert;
    std::string server_cert;
    std::string server_key;
};

TestCertificates make_test_certificates();

}  // namespace vdrm_test

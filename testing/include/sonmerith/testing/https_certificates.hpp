#pragma once

#include <filesystem>
#include <string>

namespace sonmerith::testing {

// A certificate authority made for one test and a server certificate it signed for the IP
// address 127.0.0.1, all as PEM files.
struct TestCertificates {
    std::filesystem::path ca_certificate;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;

    // The authority's certificate as PEM text, for clients that trust it.
    std::string ca_pem() const;
};

// Makes the authority and the server certificate in `directory` with the openssl tool. A failing
// step throws with the tool's output.
TestCertificates make_test_certificates(const std::filesystem::path& directory);

}  // namespace sonmerith::testing

#include "sonmerith/testing/https_certificates.hpp"

#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sonmerith::testing {
namespace {

// The error text names arguments.front(), so the list must hold at least the subcommand.
void run_openssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{require_tool("openssl").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = run_process(argv);
    if (result.exit_code != 0) {
        throw std::runtime_error(fmt::format("openssl {} failed: {}{}", arguments.front(), result.out, result.err));
    }
}

}  // namespace

// Reads the file anew on each call; one that cannot be opened gives an empty string.
std::string TestCertificates::ca_pem() const {
    std::ifstream in(ca_certificate);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TestCertificates make_test_certificates(const std::filesystem::path& directory) {
    const auto ca_key = directory / "test-ca.key";
    const auto request = directory / "server.csr";
    const auto extensions = directory / "server.ext";
    TestCertificates made{directory / "test-ca.pem", directory / "server.pem", directory / "server.key"};

    // P-256 keys: generated in milliseconds, unlike RSA.
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 ca_key.string(), "-out", made.ca_certificate.string(), "-days", "2", "-subj", "/CN=Sonmerith Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    // Without -x509 this writes a signing request, not a certificate.
    run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 made.server_key.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"});
    // The unnamed stream closes at the end of this statement, so the text is on file before
    // openssl reads it. Clients that connect by address match the IP entry in subjectAltName.
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n"
                                 "subjectAltName=IP:127.0.0.1\n";
    run_openssl({"x509", "-req", "-in", request.string(), "-CA", made.ca_certificate.string(), "-CAkey",
                 ca_key.string(), "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out",
                 made.server_certificate.string()});
    return made;
}

}  // namespace sonmerith::testing

#pragma once

// The per-start secret a sidecar must echo on its health check: it proves that the server on
// the port is the child just started, not an older or foreign one.

#include <expected>
#include <string>

namespace sonmerith::app {

// 128 bits from the system's cryptographic random source as 32 lowercase hexadecimal digits;
// fails with the source's error text when it cannot deliver.
std::expected<std::string, std::string> make_nonce();

}  // namespace sonmerith::app

#pragma once

#include "sonmerith/catalog/errors.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sonmerith::catalog {

// The one way the catalog client fetches files from the mirror, so the refresh and the art
// pass run against any source of bytes. Callers use it from one thread, one request at a time.
class CatalogTransport {
public:
    virtual ~CatalogTransport() = default;

    // The complete file at `path` (relative to the mirror's catalog folder), or why not.
    virtual std::expected<std::string, TransportError> get(std::string_view path) = 0;
};

}  // namespace sonmerith::catalog

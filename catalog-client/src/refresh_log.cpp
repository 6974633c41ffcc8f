#include "sonmerith/catalog/refresh_log.hpp"

#include <cstdio>
#include <string>

namespace sonmerith::catalog {

void StderrLog::note(std::string_view message) {
    // One write per line, so notes of concurrent refreshes do not interleave within a line.
    std::string line = "sonmerith-catalog-client: ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace sonmerith::catalog

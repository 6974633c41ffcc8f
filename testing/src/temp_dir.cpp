/*
 * Creates a uniquely named directory under the system's temporary path and removes it, contents
 * included, on destruction.
 */
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sonmerith::testing {

TempDir::TempDir(std::string_view prefix) {
    // mkdtemp replaces the X's in this buffer, so afterwards it holds the real name.
    auto pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(fmt::format("mkdtemp {} failed", pattern));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace sonmerith::testing

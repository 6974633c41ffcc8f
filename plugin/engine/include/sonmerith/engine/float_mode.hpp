#pragma once

// Flush-to-zero and denormals-are-zero for the length of a scope, restoring the caller's
// floating-point control state on every way out. Long decaying filter tails and gain ramps
// would otherwise run into denormal numbers, which many processors handle very slowly.

#include <cstdint>

namespace sonmerith::engine {

class FlushDenormalsScope {
public:
    FlushDenormalsScope() noexcept;
    ~FlushDenormalsScope();
    FlushDenormalsScope(const FlushDenormalsScope&) = delete;
    FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

private:
    std::uint64_t saved_;
};

}  // namespace sonmerith::engine

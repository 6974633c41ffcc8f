#pragma once

#include "sonmerith/testing/captured_lines.hpp"

namespace sonmerith::audio::test {

using sonmerith::testing::CapturedLines;

}  // namespace sonmerith::audio::test

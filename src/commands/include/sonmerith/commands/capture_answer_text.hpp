#pragma once

// The capture's answer written straight as JSON text. A 25 s capture carries 2 529 600
// samples; building one JSON node per sample and then writing them costs several times what
// writing the numbers directly does (see the capture answer benchmark). The text is byte for
// byte what the record's general writer gives: keys in the record's order, each sample the
// shortest text of its 32-bit value (a whole number with ".0"), null where it is not finite.
//
// Each calling thread keeps the buffer the text is written into, sized for the longest answer
// it has written, and the answer is copied out of it at its exact size.

#include "sonmerith/core/measurement_records.hpp"

#include <string>

namespace sonmerith::commands {

std::string capture_answer_text(const core::CaptureResult& result);

}  // namespace sonmerith::commands

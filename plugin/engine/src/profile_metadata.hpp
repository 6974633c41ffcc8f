#pragma once

// The JSON metadata of a profile file: parsing and reading every key with its default.

#include "sonmerith/engine/profile.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::engine {

// Parses the metadata document. A display curve object that repeats one of its keys is dropped
// while parsing, so that the curve reads as absent. On failure: the JSON reader's description.
std::expected<nlohmann::json, std::string> parse_metadata_document(std::string_view text);

// The keys before the range checks of the counts: `room_name` to `deployment_profile`.
void read_leading_keys(const nlohmann::json& document, SonmerithMetadata& out);

// `level_labels`, `level_descriptions` (string elements kept, others empty), and the two dB
// values, read before their range checks.
std::vector<std::string> read_text_list(const nlohmann::json& document, const char* key);
void read_gain_keys(const nlohmann::json& document, SonmerithMetadata& out);

// The display curves, `room_blend`, `headphone_name`, `custom_target_slug` and `levels`.
void read_trailing_keys(const nlohmann::json& document, SonmerithMetadata& out);

}  // namespace sonmerith::engine

// Writes one well-formed correction profile for the browser suites and the test sidecar:
//
//   sonmerith_write_profile <folder> <slug> [--room NAME | --headphone NAME] [--target CURVE] [--taps N]
//
// The ten levels form a gain ladder: level k (1 to 10) is a unit impulse scaled by
// 10^(-(10 - k) / 20), one decibel per step, so each level is told apart by its level alone.
// Answers 0, or 2 with a usage line.

#include "sonmerith/testing/profile_writer.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: sonmerith_write_profile <folder> <slug> [--room NAME | --headphone NAME] "
                     "[--target CURVE] [--taps N]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string slug = argv[2];
    sonmerith::testing::ProfileMetadataFields fields;
    std::size_t taps = 256;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--room") {
            fields.room_name = value;
        } else if (key == "--headphone") {
            fields.headphone_name = value;
            fields.deployment_profile = "headphone";
        } else if (key == "--target") {
            fields.target_curve = value;
        } else if (key == "--taps") {
            taps = static_cast<std::size_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            std::cerr << "sonmerith_write_profile: unknown option " << key << "\n";
            return 2;
        }
    }
    if (taps == 0) taps = 1;
    std::vector<sonmerith::testing::ProfileLevelTaps> levels;
    for (int level = 1; level <= 10; ++level) {
        const float gain = static_cast<float>(std::pow(10.0, -(10.0 - level) / 20.0));
        sonmerith::testing::ProfileLevelTaps taps_of_level{std::vector<float>(taps, 0.0f),
                                                           std::vector<float>(taps, 0.0f)};
        taps_of_level.left[0] = gain;
        taps_of_level.right[0] = gain;
        levels.push_back(std::move(taps_of_level));
        fields.levels.push_back({level, 0.0f});
    }
    std::filesystem::create_directories(folder);
    const auto file = sonmerith::testing::make_profile(std::move(fields), std::move(levels));
    sonmerith::testing::write_profile(folder / (slug + ".sonmerith"), file);
    std::cout << (folder / (slug + ".sonmerith")).string() << "\n";
    return 0;
}

/*
 * Calls the room command in process and checks its exit code, its printed text and the state file
 * it leaves behind. Each run gets fresh string streams, while the state file is the one thing that
 * carries over from run to run. The first test chains acts on one file and reads the room back
 * after each; the second feeds in bad command lines and checks that no file appears.
 */
#include "sonmerith/hal/sim/room_command.hpp"
#include "sonmerith/hal/sim/room.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sonmerith::hal {
namespace {

using sonmerith::testing::TempDir;

struct Answer {
    int code;
    std::string out, err;
};

Answer run(const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& file) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = sim::run_room_command(arguments, file, out, err);
    return {code, out.str(), err.str()};
}

// Fields not set here keep their defaults, so an expected room is one where nothing but these
// three has been touched.
sim::RoomActs acts(std::uint64_t taps, double preamp_db, std::optional<sim::MicrophonePlace> place) {
    sim::RoomActs made;
    made.taps = taps;
    made.preamp_db = preamp_db;
    made.place = place;
    return made;
}

TEST(RoomCommand, EachActLandsInTheStateFileAndSaysWhatItDid) {
    TempDir dir;
    // The test does not create the "state" folder itself, so the first tap has to succeed without
    // it.
    const auto file = dir / "state" / "sim.json";
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
        sim::RoomActs after;
    };
    // The rows share one file, so their order matters: each expected room is the one before it
    // plus a single act. The second tap gives 2 taps and still has the 12 dB set between them. A
    // bare "left" or "right" means 10 cm, and a negative first number reads as left.
    const std::vector<Case> cases = {
        {{"tap"}, "tapped the microphone\n", acts(1, 0, std::nullopt)},
        {{"gain", "12"}, "microphone preamp at +12.0 dB\n", acts(1, 12, std::nullopt)},
        {{"tap"}, "tapped the microphone\n", acts(2, 12, std::nullopt)},
        {{"move", "centre"}, "microphone at the sweet spot\n", acts(2, 12, sim::MicrophonePlace{0, 0})},
        {{"move", "left"}, "microphone 10.0 cm left of the sweet spot\n", acts(2, 12, sim::MicrophonePlace{-10, 0})},
        {{"move", "right"}, "microphone 10.0 cm right of the sweet spot\n", acts(2, 12, sim::MicrophonePlace{10, 0})},
        {{"gain", "-3.5"}, "microphone preamp at -3.5 dB\n", acts(2, -3.5, sim::MicrophonePlace{10, 0})},
        {{"move", "-4.5", "20"},
         "microphone 4.5 cm left of the sweet spot, 20.0 cm in front\n",
         acts(2, -3.5, sim::MicrophonePlace{-4.5, 20})},
    };
    for (const auto& c : cases) {
        const auto answer = run(c.arguments, file);
        EXPECT_EQ(answer.code, 0) << c.arguments[0] << ": " << answer.err;
        EXPECT_EQ(answer.out, c.said);
        EXPECT_EQ(sim::read_room(file), c.after) << c.said;
    }
    EXPECT_EQ(run({"show"}, file).out,
              "taps: 2\npreamp: -3.5 dB\nmicrophone: 4.5 cm left of the sweet spot, 20.0 cm in front\nmusic: off\n");
}

TEST(RoomCommand, AWrongCommandLineChangesNothing) {
    TempDir dir;
    const auto file = dir / "sim.json";
    // The first entry is an empty command line. "12dB" has a number followed by other text, "nan"
    // is a word that number parsers commonly accept, and "90" is a plain number, yet all three
    // must be refused.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{},
                                                                       {"knock"},
                                                                       {"tap", "twice"},
                                                                       {"gain"},
                                                                       {"gain", "loud"},
                                                                       {"gain", "12dB"},
                                                                       {"gain", "nan"},
                                                                       {"gain", "90"},
                                                                       {"move"},
                                                                       {"move", "up"},
                                                                       {"move", "1", "2", "3"},
                                                                       {"move", "5", "x"}}) {
        const auto answer = run(arguments, file);
        EXPECT_EQ(answer.code, 2) << (arguments.empty() ? "" : arguments[0]);
        // rfind with position 0 can match only at the start, so this asks whether the usage text
        // comes first.
        EXPECT_EQ(answer.err.rfind("usage: sonmerith-simroom tap | gain <dB> | move", 0), 0u);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(run({"--help"}, file).code, 0);
    // With no state file the command line itself is fine, so the exit code is 1 instead of the 2
    // for wrong usage.
    const auto homeless = run({"tap"}, std::nullopt);
    EXPECT_EQ(homeless.code, 1);
    EXPECT_EQ(homeless.err, "sonmerith-simroom: no HOME, so no simulated audio system to act on\n");
}

}  // namespace
}  // namespace sonmerith::hal

/*
 * Turns one command line into an act on the simulated room, stores it in the state file that the
 * running program polls, and reports through the streams and the exit code. Acts that only set
 * something become a change function, applied in one place at the end, so arguments are checked
 * before anything is written. A listen stores its own request, then waits for the program to write
 * the recording and measures it. Taps and listens are counters to raise, because the program
 * reacts to growth; gain, place and playing are plain values.
 */
#include "sonmerith/hal/sim/room_command.hpp"

#include "sonmerith/hal/sim/room.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace sonmerith::hal::sim {

namespace {

constexpr const char* kUsage =
    "usage: sonmerith-simroom tap | gain <dB> | move centre|left|right|<cm right> [<cm forward>] | play | stop |\n"
    "                         listen [<seconds> [<file.wav>]] | show\n";

constexpr const char* kHelp =
    "Acts in the simulated room of the program that make run started (run with HOME=<its run home>):\n"
    "  tap                  knock on the microphone: the mic check's meter jumps\n"
    "  gain <dB>            set the microphone preamp to <dB> (0 at the start)\n"
    "  move centre          put the microphone at the sweet spot, midway between the speakers\n"
    "  move left | right    10 cm left or right of the sweet spot\n"
    "  move <cm> [<cm>]     that far right of the sweet spot (left: negative), and in front of it\n"
    "  play | stop          music (three tones) on the computer's default output, or none\n"
    "  listen [<s> [<file>]] record <s> seconds (3) of what the speakers play into <file> (heard.wav)\n"
    "                       and print its level\n"
    "  show                 what was done so far\n"
    "Exit codes: 0 done; 1 the room's state file could not be written; 2 a wrong command line.\n";

// How far the capture positions beside the centre lie.
constexpr double kSideStepCm = 10.0;
// A knob's travel, and the room beyond the speakers: anything past these is a typing slip.
constexpr double kLargestGainDb = 60.0;
constexpr double kLargestMoveCm = 1000.0;

// Accepts text that is a number from end to end, within plus or minus largest; anything else gives
// nothing, which callers turn into the usage message.
std::optional<double> number(const std::string& text, double largest) {
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but no plus, so "+6" would fail without this step.
    if (!text.empty() && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // end != last refuses trailing text such as "3dB". The finite test is needed because
    // from_chars reads "nan", and a NaN would pass the comparison with largest.
    if (error != std::errc{} || end != last || !std::isfinite(value) || std::abs(value) > largest) return std::nullopt;
    return value;
}

// Words the place for both move and show: -10 right and 20 forward gives "10.0 cm left of the
// sweet spot, 20.0 cm in front".
std::string describe_place(const std::optional<MicrophonePlace>& place) {
    if (!place) return "where the rig puts it (48 samples nearer the left speaker)";
    const double right = place->right_cm;
    std::string text =
        right == 0 ? std::string("at the sweet spot")
                   : fmt::format("{:.1f} cm {} of the sweet spot", std::abs(right), right < 0 ? "left" : "right");
    if (place->forward_cm != 0) {
        text += fmt::format(", {:.1f} cm {}", std::abs(place->forward_cm),
                            place->forward_cm < 0 ? "behind it" : "in front");
    }
    return text;
}

// The level of a WAV file the room's listening wrote (32-bit float samples after a 44-byte
// header), in dBFS RMS over every channel; nothing when it is not such a file.
std::optional<double> wav_rms_db(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return std::nullopt;
    double energy = 0;
    std::size_t count = 0;
    // Stops before an incomplete last sample; memcpy avoids reading a float from an unaligned
    // address.
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        float sample = 0;
        std::memcpy(&sample, bytes.data() + at, 4);
        energy += static_cast<double>(sample) * sample;
        ++count;
    }
    // A bare header is a valid recording of nothing, so it gets the same -240 dB as the floor
    // below.
    if (count == 0) return -240.0;
    // Ten times the log of the mean square equals twenty times the log of the RMS: samples all at
    // 0.1 give -20 dB. The floor of 1e-24 keeps silence from reaching log10 as zero.
    return 10.0 * std::log10(std::max(energy / static_cast<double>(count), 1e-24));
}

}  // namespace

int run_room_command(const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& state_file,
                     std::ostream& out, std::ostream& err) {
    const auto usage = [&] {
        err << kUsage;
        return 2;
    };
    if (arguments.empty()) return usage();
    const std::string& act = arguments[0];
    if (arguments.size() == 1 && (act == "--help" || act == "-h")) {
        out << kUsage << kHelp;
        return 0;
    }
    // What the act changes, applied to the file's acts as they are when it is written: the
    // running program writes the same file, and neither undoes the other.
    std::function<void(RoomActs&)> change;
    std::string done;
    if (act == "tap" && arguments.size() == 1) {
        change = [](RoomActs& acts) { ++acts.taps; };
        done = "tapped the microphone";
    } else if (act == "gain" && arguments.size() == 2) {
        const auto db = number(arguments[1], kLargestGainDb);
        if (!db) return usage();
        // Captures the number by value, since the function runs after this block and its locals
        // are gone.
        change = [db = *db](RoomActs& acts) { acts.preamp_db = db; };
        done = fmt::format("microphone preamp at {:+.1f} dB", *db);
    } else if (act == "move" && (arguments.size() == 2 || arguments.size() == 3)) {
        MicrophonePlace place;
        const std::string& where = arguments[1];
        if (arguments.size() == 2 && (where == "centre" || where == "center")) {
            place.right_cm = 0;
        } else if (arguments.size() == 2 && where == "left") {
            place.right_cm = -kSideStepCm;
        } else if (arguments.size() == 2 && where == "right") {
            place.right_cm = kSideStepCm;
        } else {
            // The words are matched only when they stand alone, so "move left 5" arrives here and
            // is refused as a number.
            const auto right = number(where, kLargestMoveCm);
            const auto forward =
                arguments.size() == 3 ? number(arguments[2], kLargestMoveCm) : std::optional<double>(0.0);
            if (!right || !forward) return usage();
            place = MicrophonePlace{*right, *forward};
        }
        change = [place](RoomActs& acts) { acts.place = place; };
        done = "microphone " + describe_place(place);
    } else if ((act == "play" || act == "stop") && arguments.size() == 1) {
        const bool playing = act == "play";
        change = [playing](RoomActs& acts) { acts.playing = playing; };
        done = playing ? "music playing on the default output" : "music stopped";
    } else if (act == "listen" && arguments.size() <= 3) {
        const auto seconds =
            arguments.size() >= 2 ? number(arguments[1], room_longest_listen_seconds) : std::optional<double>(3.0);
        // number lets negative values through, so a recording time needs this further test.
        if (!seconds || *seconds <= 0) return usage();
        std::error_code error;
        // The program that writes the file may run in another directory, so a relative name is
        // resolved here, before it is stored.
        const auto file = std::filesystem::absolute(arguments.size() == 3 ? arguments[2] : "heard.wav", error);
        if (error) return usage();
        if (!state_file) {
            err << "sonmerith-simroom: no HOME, so no simulated audio system to act on\n";
            return 1;
        }
        // The file's appearance is the answer waited for below. An old recording left in place
        // would end the wait at once, so it goes before the request is stored.
        std::filesystem::remove(file, error);
        const auto asked = [&](RoomActs& acts) {
            // The raised count is what the program reacts to; asking again with the same time and
            // file still counts as a new request.
            ++acts.listens;
            acts.listen_seconds = *seconds;
            acts.listen_file = file.string();
        };
        if (!change_room(*state_file, asked)) {
            err << "sonmerith-simroom: cannot write " << state_file->string() << "\n";
            return 1;
        }
        // The running program's system records and writes the file; a little longer than the
        // recording itself, for a machine that is busy.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds + 15.0);
        // An error while looking counts as not there yet, so the loop goes on until the deadline.
        while (!std::filesystem::exists(file, error)) {
            if (std::chrono::steady_clock::now() > deadline) {
                err << "sonmerith-simroom: nothing answered: is the program running with this HOME?\n";
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto level = wav_rms_db(file);
        if (!level) {
            err << "sonmerith-simroom: " << file.string() << " is not the recording\n";
            return 1;
        }
        out << fmt::format("heard {:.1f} s of the speakers: {:.1f} dBFS RMS, in {}\n", *seconds, *level, file.string());
        return 0;
    } else if (act == "show" && arguments.size() == 1) {
        // Only reads, so it works without a state file and then shows the defaults.
        const RoomActs acts = state_file ? read_room(*state_file) : RoomActs{};
        out << fmt::format("taps: {}\npreamp: {:+.1f} dB\nmicrophone: {}\nmusic: {}\n", acts.taps, acts.preamp_db,
                           describe_place(acts.place), acts.playing ? "playing" : "off");
        return 0;
    } else {
        return usage();
    }
    // Checked after parsing, so a wrong command line gives 2 even where there is no HOME.
    if (!state_file) {
        err << "sonmerith-simroom: no HOME, so no simulated audio system to act on\n";
        return 1;
    }
    if (!change_room(*state_file, change)) {
        err << "sonmerith-simroom: cannot write " << state_file->string() << "\n";
        return 1;
    }
    // Says that the act was stored; unlike listen, these acts do not wait for the program to take
    // them up.
    out << done << "\n";
    return 0;
}

}  // namespace sonmerith::hal::sim

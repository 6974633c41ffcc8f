#pragma once

// sonmerith-simroom: a person's acts in the simulated room of a running program (room.hpp),
// from another terminal. Each act is stored in the program's state file, which its system
// watches:
//
//   sonmerith-simroom tap                  knock on the microphone
//   sonmerith-simroom gain <dB>            set the microphone preamp to <dB> (0 at the start)
//   sonmerith-simroom move centre          the microphone at the sweet spot ("center" too)
//   sonmerith-simroom move left | right    10 cm left or right of the sweet spot
//   sonmerith-simroom move <cm> [<cm>]     that far right of the sweet spot (left: negative),
//                                          and that far in front of it
//   sonmerith-simroom play | stop          music on the default output, or none
//   sonmerith-simroom listen [<s> [<file>]] what the speakers play for <s> seconds (3), into
//                                          <file> (heard.wav), and its level
//   sonmerith-simroom show                 what was done so far
//
// Exit codes: 0 done; 1 the state file could not be written (or there is no HOME); 2 a wrong
// command line, with the usage on standard error.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sonmerith::hal::sim {

int run_room_command(const std::vector<std::string>& arguments, const std::optional<std::filesystem::path>& state_file,
                     std::ostream& out, std::ostream& err);

}  // namespace sonmerith::hal::sim

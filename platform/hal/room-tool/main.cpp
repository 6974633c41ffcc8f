// sonmerith-simroom: see sonmerith/hal/sim/room_command.hpp.

#include "sonmerith/hal/sim/room.hpp"
#include "sonmerith/hal/sim/room_command.hpp"

#include <iostream>
#include <string>
#include <vector>

// Runs one room command against the running program's state file and returns its code as the exit
// status.
int main(int argc, char** argv) {
    // With no arguments both ends are argv, giving an empty list even when argc is 0.
    const std::vector<std::string> arguments(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    const int code = sonmerith::hal::sim::run_room_command(arguments, sonmerith::hal::sim::running_program_state_file(),
                                                           std::cout, std::cerr);
    std::cout.flush();
    return code;
}

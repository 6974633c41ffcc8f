// Where a child starts: in the program's process group, or, when asked, leading one of its own
// (out of reach of a terminal's Ctrl-C, which goes to the program's whole group).

#include "sonmerith/shell/child_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>

namespace sonmerith::shell {
namespace {

// The child's own process id and process group, as it reads them from /proc.
std::pair<long, long> pid_and_group(bool own_process_group) {
    auto first_line = std::make_shared<std::promise<std::string>>();
    auto told = std::make_shared<bool>(false);
    // `cat` replaces the shell, so the process whose line it prints is the child itself.
    ChildCommand command{"/bin/sh", {"-c", "exec cat /proc/$$/stat"}, {}, {}};
    command.own_process_group = own_process_group;
    auto child = spawn_child(std::move(command), [first_line, told](ChildEvent event) {
        if (*told) return;
        if (auto* line = std::get_if<ChildStdoutLine>(&event)) {
            *told = true;
            first_line->set_value(line->bytes);
        } else if (std::holds_alternative<ChildTerminated>(event)) {
            *told = true;
            first_line->set_value("");
        }
    });
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    auto line = first_line->get_future();
    EXPECT_EQ(line.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string stat = line.get();
    // pid (comm) state ppid pgrp …; the command's name may hold spaces, so read after its ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    long parent = 0, group = 0;
    fields >> state >> parent >> group;
    return {std::stol(stat), group};
}

TEST(ChildSpawn, StaysInTheProgramsGroupUnlessAskedToLeadItsOwn) {
    const auto [shared_pid, shared_group] = pid_and_group(false);
    EXPECT_EQ(shared_group, ::getpgid(0));
    EXPECT_NE(shared_group, shared_pid);

    const auto [own_pid, own_group] = pid_and_group(true);
    EXPECT_EQ(own_group, own_pid);
    EXPECT_NE(own_group, ::getpgid(0));
}

}  // namespace
}  // namespace sonmerith::shell

// A second launch of the program: runs a GTK shell under the test identifier with its own
// arguments. Ends with the shell's exit code (0 when it handed over to a running instance).

#include "gui_harness.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace sonmerith::shell;
    auto shell = gtk::create_gtk_shell(gtk::test::test_config(), std::vector<std::string>(argv, argv + argc));
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().message.c_str());
        return 3;
    }
    ShellHooks hooks;
    // Reaching the set-up step means no running instance took over: a failure for the test.
    hooks.setup = [](Shell& s) { s.request_exit(4); };
    return (*shell)->run(std::move(hooks));
}

#pragma once

// A process with a chosen name that does nothing for a long while: a copy of sleep(1) under that
// name, so that the process search finds (or, for a near miss, does not find) it.

#include "background_child.hpp"

#include "sonmerith/testing/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace sonmerith::audiocheck::test {

class NamedProcess {
public:
    explicit NamedProcess(const std::string& name) {
        const auto program = dir_ / name;
        std::filesystem::copy_file("/usr/bin/sleep", program);
        child_ = std::make_unique<BackgroundChild>(std::vector<std::string>{program.string(), "600"});
    }
    bool started() const { return child_->started(); }

private:
    sonmerith::testing::TempDir dir_{"sonmerith-named-process"};
    std::unique_ptr<BackgroundChild> child_;  // killed before its program file goes
};

}  // namespace sonmerith::audiocheck::test

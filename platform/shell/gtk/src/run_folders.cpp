#include "run_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace sonmerith::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Field 22 of /proc/<pid>/stat, counted past the command name, which may hold spaces and ")".
std::optional<std::string> start_time_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    return field;
}

bool all_of(std::string_view text, int (*is)(int)) {
    return !text.empty() && std::ranges::all_of(text, [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

bool run_folder_name(std::string_view name) {
    constexpr std::string_view prefix = "sonmerith-";
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           all_of(name.substr(prefix.size()), std::isalnum);
}

bool left_by_a_run(std::string_view name) {
    return name == kRunOwnerFile || (name.starts_with("tray-icon-") && name.ends_with(".png"));
}

void sweep_if_killed(const fs::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return;
    std::ifstream record(folder / kRunOwnerFile);
    std::string pid;
    std::string started;
    if (!(record >> pid >> started) || !all_of(pid, std::isdigit) || !all_of(started, std::isdigit)) return;
    if (start_time_of(pid) == started) return;  // its run goes on
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (!left_by_a_run(it->path().filename().string()) || !it->is_regular_file(error)) return;
        files.push_back(it->path());
    }
    if (error) return;
    for (const auto& file : files) {
        if (!fs::remove(file, error)) return;
    }
    fs::remove(folder, error);
}

}  // namespace

std::string own_run_record() {
    const std::string pid = std::to_string(::getpid());
    return pid + " " + start_time_of(pid).value_or("unknown") + "\n";
}

void sweep_killed_runs_folders(const fs::path& temporary) noexcept {
    try {
        std::error_code error;
        for (auto it = fs::directory_iterator(temporary, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            if (run_folder_name(it->path().filename().string())) sweep_if_killed(it->path());
        }
    } catch (...) {
        // A sweep that cannot finish leaves the rest for a later run.
    }
}

}  // namespace sonmerith::shell::gtk

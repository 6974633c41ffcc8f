#include "run_folders.hpp"

#include "sonmerith/files/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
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

// A lock on the whole file, for fcntl's open file description commands.
struct flock whole_file(short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

using files::Descriptor;

// The owner file's record when it is a regular file holding a pid and a start time.
std::optional<std::pair<std::string, std::string>> record_of(int owner) {
    struct stat status{};
    if (::fstat(owner, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::array<char, 128> bytes{};
    ssize_t got = 0;
    do {
        got = ::read(owner, bytes.data(), bytes.size() - 1);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    std::istringstream record(std::string(bytes.data(), static_cast<std::size_t>(got)));
    std::string pid;
    std::string started;
    if (!(record >> pid >> started) || !all_of(pid, std::isdigit) || !all_of(started, std::isdigit)) {
        return std::nullopt;
    }
    return std::pair{pid, started};
}

bool left_by_a_run(std::string_view name) {
    return name == kRunOwnerFile || (name.starts_with("tray-icon-") && name.ends_with(".png"));
}

void sweep_if_killed(const fs::path& folder) {
    struct stat status{};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return;
    const Descriptor owner(::open((folder / kRunOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (owner.get() < 0) return;
    const auto record = record_of(owner.get());
    if (!record) return;
    // Its run goes on: a run holds its lock for as long as it lives, wherever it was started;
    // a run that holds none (one made before runs took the lock) is judged by its process.
    struct flock lock = whole_file(F_RDLCK);
    if (::fcntl(owner.get(), F_OFD_SETLK, &lock) != 0) return;
    if (start_time_of(record->first) == record->second) return;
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

int hold_run_owner(const fs::path& folder) noexcept {
    try {
        Descriptor owner(
            ::open((folder / kRunOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (owner.get() < 0) return -1;
        struct flock lock = whole_file(F_WRLCK);
        if (::fcntl(owner.get(), F_OFD_SETLK, &lock) != 0) return -1;
        const std::string record = own_run_record();
        if (::write(owner.get(), record.data(), record.size()) != static_cast<ssize_t>(record.size())) return -1;
        return owner.release();
    } catch (...) {
        return -1;
    }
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

#pragma once

// Launch at login by an XDG autostart entry: $XDG_CONFIG_HOME/autostart/sonmerith.desktop
// (~/.config when the variable is unset, empty or not absolute). Enabling writes the entry,
// whose Exec line starts this program, quoted by the Desktop Entry rules, with the single
// argument "--hidden"; disabling removes it. Shared by both shells.
//
// Launchers look for the Exec line's program before they undo "%%", so a program whose path
// holds "%" is started through "/usr/bin/env" (Exec=/usr/bin/env "/opt/100%%/sonmerith" --hidden).
// Enabling refuses, writing nothing, a program path that no entry can name:
//   "cannot start the program at login: its path is not valid UTF-8: {path}"
//   "cannot start the program at login: its path holds a control character: {path}"
//   "cannot start the program at login: its path holds both "%" and "=": {path}" (env would
//    take it for a variable)
// with bytes that are not printable text shown as \xNN. The entry is written beside and renamed
// over the old one (sonmerith/files/replace_file.hpp), through a link where the entry is one,
// but only over a regular file: an entry linked to a device or a pipe (the null device is a
// common way to switch it off) is never replaced. A failure answers "cannot write {entry}:
// {reason}" ("Not a regular file" for those) and leaves the old entry as it was.

#include "sonmerith/shell/errors.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::shell {

// What starts a program whose path holds "%".
inline constexpr std::string_view kExecThroughEnv = "/usr/bin/env";

class LaunchAtLogin {
public:
    // `program`: the absolute path of this program's executable; `name`: the entry's Name.
    LaunchAtLogin(std::filesystem::path program, std::string name);

    std::expected<void, ShellError> enable() const;
    std::expected<void, ShellError> disable() const;  // removing a missing entry succeeds
    std::expected<bool, ShellError> is_enabled() const;

    // Where the entry lives (read from the environment at each call).
    static std::filesystem::path entry_path();

private:
    std::filesystem::path program_;
    std::string name_;
};

// The absolute path of the running program (what the login entry should start).
std::expected<std::filesystem::path, ShellError> current_executable();

// One argument quoted for an Exec line: kept bare when it has no reserved character, else in
// double quotes with `"`, `` ` ``, `$` and `\` escaped by a backslash; "%" doubled either way.
std::string quote_exec_argument(std::string_view argument);

// The arguments of an Exec value (after the string escapes were undone), undoing
// quote_exec_argument; field codes are not expanded.
std::expected<std::vector<std::string>, ShellError> split_exec_line(std::string_view exec);

// The arguments of the Exec line of a desktop entry file.
std::expected<std::vector<std::string>, ShellError> read_exec_arguments(const std::filesystem::path& entry);

}  // namespace sonmerith::shell

#include "sonmerith/shell/launch_at_login.hpp"

#include "sonmerith/files/read_file.hpp"
#include "sonmerith/files/replace_file.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace sonmerith::shell {
namespace {

namespace fs = std::filesystem;

// Characters that force an Exec argument into quotes (Desktop Entry, "The Exec key").
constexpr std::string_view reserved_characters = " \t\n\"'\\><~|&;$*?#()`";
// Inside quotes these take a backslash.
constexpr std::string_view escaped_in_quotes = "\"`$\\";

// The value escapes of string-type keys, applied after the Exec quoting.
std::string escape_string_value(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string unescape_string_value(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (text[++i]) {
            case 's': plain += ' '; break;
            case 'n': plain += '\n'; break;
            case 't': plain += '\t'; break;
            case 'r': plain += '\r'; break;
            case '\\': plain += '\\'; break;
            default: plain += '\\'; plain += text[i];
        }
    }
    return plain;
}

// Whether `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The path for a message: printable ASCII and UTF-8 as they are, every other byte as \xNN.
std::string shown_path(std::string_view path) {
    std::string shown;
    const bool utf8 = is_utf8(path);
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            shown += fmt::format("\\x{:02x}", byte);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Why `program` cannot be named by an entry's Exec line, if it cannot.
std::optional<std::string> unwritable_program(std::string_view program) {
    const auto refused = [&](std::string_view why) {
        return fmt::format("cannot start the program at login: its path {}: {}", why, shown_path(program));
    };
    // Entries are UTF-8 text, and their string values carry no control character but the
    // escaped tab, line feed and carriage return.
    if (!is_utf8(program)) return refused("is not valid UTF-8");
    for (char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
            return refused("holds a control character");
        }
    }
    // A program with "%" goes through env (see exec_line), which would take a path with "=" for
    // a variable to set.
    if (program.find('%') != std::string_view::npos && program.find('=') != std::string_view::npos) {
        return refused("holds both \"%\" and \"=\"");
    }
    return std::nullopt;
}

// The Exec value that starts `program` with "--hidden". A literal "%" is written "%%", as the
// rules require, yet launchers look for the program under the Exec line's first word before
// they undo "%%" and drop an entry whose program they cannot find; so a program whose path
// holds "%" is started through env, whose own path never does.
std::string exec_line(const fs::path& program) {
    const std::string start = program.native().find('%') == std::string::npos ? "" : std::string(kExecThroughEnv) + " ";
    return start + quote_exec_argument(program.native()) + " " + quote_exec_argument("--hidden");
}

std::string desktop_entry(const fs::path& program, std::string_view name) {
    const std::string exec = exec_line(program);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        escape_string_value(name), escape_string_value(exec));
}

ShellError io_error(std::string_view doing, const fs::path& path, const std::error_code& error) {
    return ShellError{fmt::format("{} {}: {}", doing, path.string(), error.message())};
}

// The entry the program writes is a few hundred bytes; a file far larger at its name is not
// one, and is not read whole on the UI thread.
constexpr std::uint64_t kLargestEntry = 64 * 1024;

// The entry as the one reader reads what the program keeps: through a link as the writer
// writes through it, never blocking, only a regular file within the bound.
std::expected<std::string, files::ReadError> read_entry(const fs::path& entry) {
    return files::read_file(entry, files::ReadOptions{.largest = kLargestEntry});
}

// The lines of a text, without their line breaks.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    std::string body;
    bool quote = argument.empty();
    for (char c : argument) {
        if (reserved_characters.find(c) != std::string_view::npos) quote = true;
    }
    for (char c : argument) {
        if (c == '%') {
            body += "%%";  // a literal percent, never a field code
        } else if (quote && escaped_in_quotes.find(c) != std::string_view::npos) {
            body += '\\';
            body += c;
        } else {
            body += c;
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

std::expected<std::vector<std::string>, ShellError> split_exec_line(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (exec[i] == '"') {
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const char c = exec[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < exec.size() && escaped_in_quotes.find(exec[i]) != std::string_view::npos) {
                    argument += exec[i++];
                } else if (c == '%' && i < exec.size() && exec[i] == '%') {
                    argument += '%';
                    ++i;
                } else {
                    argument += c;
                }
            }
            if (!closed) return std::unexpected(ShellError{"unterminated quote in Exec"});
            if (i < exec.size() && exec[i] != ' ') {
                return std::unexpected(ShellError{"text right after a quoted Exec argument"});
            }
        } else {
            while (i < exec.size() && exec[i] != ' ') {
                const char c = exec[i++];
                if (c == '%' && i < exec.size() && exec[i] == '%') {
                    argument += '%';
                    ++i;
                } else if (reserved_characters.find(c) != std::string_view::npos) {
                    return std::unexpected(
                        ShellError{fmt::format("reserved character '{}' outside quotes in Exec", c)});
                } else {
                    argument += c;
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::expected<fs::path, ShellError> current_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(io_error("cannot resolve", "/proc/self/exe", error));
    return path;
}

LaunchAtLogin::LaunchAtLogin(fs::path program, std::string name)
    : program_(std::move(program)), name_(std::move(name)) {}

fs::path LaunchAtLogin::entry_path() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    }
    return config / "autostart" / "sonmerith.desktop";
}

std::expected<void, ShellError> LaunchAtLogin::enable() const {
    if (std::optional<std::string> why = unwritable_program(program_.native())) {
        return std::unexpected(ShellError{std::move(*why)});
    }
    const fs::path entry = entry_path();
    if (entry.parent_path().parent_path().empty()) {
        return std::unexpected(ShellError{"no configuration directory (HOME is not set)"});
    }
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(io_error("cannot create", entry.parent_path(), error));
    // Written beside and renamed over, so the session never reads half an entry, and never
    // through a link planted at the temporary's name.
    auto replaced =
        files::replace_file(entry, files::temporary_name_for(entry.filename()), desktop_entry(program_, name_));
    if (!replaced) return std::unexpected(io_error("cannot write", entry, replaced.error().code));
    return {};
}

std::expected<void, ShellError> LaunchAtLogin::disable() const {
    const fs::path entry = entry_path();
    std::error_code error;
    fs::remove(entry, error);
    if (error) return std::unexpected(io_error("cannot remove", entry, error));
    return {};
}

std::expected<bool, ShellError> LaunchAtLogin::is_enabled() const {
    const fs::path entry = entry_path();
    auto text = read_entry(entry);
    if (!text) {
        const std::error_code& code = text.error().code;
        // No entry, or something at its name the session would not start either.
        if (code == std::errc::no_such_file_or_directory || code == std::errc::is_a_directory ||
            code == files::not_a_regular_file()) {
            return false;
        }
        return std::unexpected(io_error("cannot read", entry, code));
    }
    // An entry the user switched off in the session settings stays on disk, hidden.
    for (const std::string_view line : lines_of(*text)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::expected<std::vector<std::string>, ShellError> read_exec_arguments(const fs::path& entry) {
    auto text = read_entry(entry);
    if (!text) return std::unexpected(ShellError{fmt::format("cannot read {}", entry.string())});
    for (const std::string_view line : lines_of(*text)) {
        if (line.starts_with("Exec=")) return split_exec_line(unescape_string_value(line.substr(5)));
    }
    return std::unexpected(ShellError{fmt::format("no Exec line in {}", entry.string())});
}

}  // namespace sonmerith::shell

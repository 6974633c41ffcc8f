#include "sonmerith/shell/launch_at_login.hpp"

#include <fmt/core.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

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

std::string desktop_entry(const fs::path& program, std::string_view name) {
    const std::string exec = quote_exec_argument(program.string()) + " " + quote_exec_argument("--hidden");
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
    const fs::path entry = entry_path();
    if (entry.parent_path().parent_path().empty()) {
        return std::unexpected(ShellError{"no configuration directory (HOME is not set)"});
    }
    std::error_code error;
    fs::create_directories(entry.parent_path(), error);
    if (error) return std::unexpected(io_error("cannot create", entry.parent_path(), error));
    // Written beside and renamed over, so the session never reads half an entry.
    const fs::path temporary = entry.parent_path() / fmt::format(".sonmerith.desktop.{}.tmp", ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << desktop_entry(program_, name_);
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return std::unexpected(ShellError{fmt::format("cannot write {}", temporary.string())});
        }
    }
    fs::rename(temporary, entry, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(io_error("cannot write", entry, error));
    }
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
    std::error_code error;
    const bool exists = fs::is_regular_file(entry, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(io_error("cannot read", entry, error));
    }
    if (!exists) return false;
    // An entry the user switched off in the session settings stays on disk, hidden.
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

std::expected<std::vector<std::string>, ShellError> read_exec_arguments(const fs::path& entry) {
    std::ifstream in(entry);
    if (!in) return std::unexpected(ShellError{fmt::format("cannot read {}", entry.string())});
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exec=")) return split_exec_line(unescape_string_value(line.substr(5)));
    }
    return std::unexpected(ShellError{fmt::format("no Exec line in {}", entry.string())});
}

}  // namespace sonmerith::shell

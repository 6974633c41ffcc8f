// Compresses every file under a folder into Brotli streams and writes them as a C++ source:
// a table of stored pages (path with its leading "/", compressed bytes) behind one function.
// Identical files share one stream. The output is rewritten only when it changes, so an
// unchanged page folder rebuilds nothing.
//
//   sonmerith_embed_pages <out.cpp> <out.hpp> <qualified function name> <folder>

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& data, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    out.resize(size);
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                              reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return false;
    }
    out.resize(size);
    return true;
}

// A C++ string literal holding `text` byte for byte.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\{:03o}", c);
        }
    }
    return out + "\"";
}

bool write_if_changed(const fs::path& path, const std::string& text) {
    std::string old;
    if (read_file(path, old) && old == text) return true;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

struct Split {
    std::vector<std::string> namespaces;
    std::string name;
};

Split split_name(const std::string& qualified) {
    Split split;
    std::string rest = qualified;
    for (auto at = rest.find("::"); at != std::string::npos; at = rest.find("::")) {
        split.namespaces.push_back(rest.substr(0, at));
        rest = rest.substr(at + 2);
    }
    split.name = rest;
    return split;
}

std::string open_namespaces(const Split& split) {
    std::string out;
    for (const auto& ns : split.namespaces) out += fmt::format("namespace {} {{\n", ns);
    return out;
}

std::string close_namespaces(const Split& split) {
    std::string out;
    for (auto it = split.namespaces.rbegin(); it != split.namespaces.rend(); ++it) {
        out += fmt::format("}}  // namespace {}\n", *it);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: sonmerith_embed_pages <out.cpp> <out.hpp> <function> <folder>\n", stderr);
        return 2;
    }
    const fs::path out_source = argv[1];
    const fs::path out_header = argv[2];
    const Split function = split_name(argv[3]);
    const fs::path folder = argv[4];

    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::fprintf(stderr, "sonmerith_embed_pages: not a folder: %s\n", folder.c_str());
        return 1;
    }
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "sonmerith_embed_pages: %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    std::ranges::sort(files);

    std::map<std::string, std::size_t> stream_of_content;  // identical files share a stream
    std::vector<std::string> streams;
    std::vector<std::pair<std::string, std::size_t>> rows;
    for (const fs::path& file : files) {
        std::string data;
        if (!read_file(file, data)) {
            std::fprintf(stderr, "sonmerith_embed_pages: cannot read %s\n", file.c_str());
            return 1;
        }
        auto [found, inserted] = stream_of_content.try_emplace(data, streams.size());
        if (inserted) {
            std::string packed;
            if (!compress(data, packed)) {
                std::fprintf(stderr, "sonmerith_embed_pages: cannot compress %s\n", file.c_str());
                return 1;
            }
            streams.push_back(std::move(packed));
        }
        rows.emplace_back("/" + fs::relative(file, folder).generic_string(), found->second);
    }

    std::ostringstream header;
    header << "#pragma once\n// Generated from the page folder " << folder.generic_string()
           << "; do not edit.\n#include \"sonmerith/shell/app_config.hpp\"\n#include <span>\n"
           << open_namespaces(function)
           << fmt::format("std::span<const sonmerith::shell::StoredAsset> {}();\n", function.name)
           << close_namespaces(function);

    std::ostringstream source;
    source << "// Generated from the page folder " << folder.generic_string() << "; do not edit.\n#include \""
           << out_header.filename().string() << "\"\nnamespace {\n";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        source << "const unsigned char stream_" << i << "[] = {";
        for (std::size_t b = 0; b < streams[i].size(); ++b) {
            source << (b % 20 == 0 ? "\n" : "") << static_cast<unsigned>(static_cast<unsigned char>(streams[i][b]))
                   << ',';
        }
        source << "\n};\n";
    }
    source << "}  // namespace\n"
           << open_namespaces(function)
           << fmt::format("std::span<const sonmerith::shell::StoredAsset> {}() {{\n", function.name);
    if (rows.empty()) {
        source << "    return {};\n";
    } else {
        source << "    static const sonmerith::shell::StoredAsset table[] = {\n";
        for (const auto& [path, stream] : rows) {
            source << fmt::format("        {{{}, std::as_bytes(std::span(stream_{}))}},\n", literal(path), stream);
        }
        source << "    };\n    return table;\n";
    }
    source << "}\n" << close_namespaces(function);

    if (!write_if_changed(out_header, header.str()) || !write_if_changed(out_source, source.str())) {
        std::fputs("sonmerith_embed_pages: cannot write the output\n", stderr);
        return 1;
    }
    return 0;
}

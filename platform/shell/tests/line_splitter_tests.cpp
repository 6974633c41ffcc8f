/*
 * Feeds the same streams to LineSplitter in chunks of several sizes and expects the same lines
 * each time. lines_of() uses a fresh splitter per run, feeds the chunks in order and calls
 * finish() last, which hands over a tail that no line feed ended.
 */
#include "line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::shell {
namespace {

// Everything a stream's bytes give, fed in chunks of `chunk` bytes.
std::vector<std::string> lines_of(const std::string& stream, std::size_t chunk) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const auto keep = [&](std::string line) { lines.push_back(std::move(line)); };
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        splitter.feed(stream.data() + at, std::min(chunk, stream.size() - at), keep);
    }
    splitter.finish(keep);
    return lines;
}

TEST(LineSplitter, CutsLinesAtTheBoundHoweverTheBytesArrive) {
    const std::size_t bound = kMaxLineBytes;
    const std::string full(bound, 'a');
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> lines;
    };
    // A line feed right after a full line ends that line and adds no empty one; only a second line
    // feed does. A carriage return stays part of its line.
    const std::vector<Case> cases{
        {"short lines and a tail", "one\n\ntwo\r\nthree", {"one", "", "two\r", "three"}},
        {"exactly the bound", full + "\nb\n", {full, "b"}},
        {"exactly the bound at the end of the stream", full, {full}},
        {"one byte over", full + "a\n", {full, "a"}},
        {"the bound, then an empty line", full + "\n\n", {full, ""}},
        {"twice the bound and a tail", full + full + "bb", {full, full, "bb"}},
        {"a line first shifts the cut",
         "x\n" + full + "\n" + std::string(bound + 3, 'c'),
         {"x", full, std::string(bound, 'c'), "ccc"}},
        {"a line feed only right after the cut ends the line", full + "\n\n" + full + "z\n", {full, "", full, "z"}},
    };
    for (const Case& c : cases) {
        // Sizes just below, at and just above the bound put chunk edges around the cut.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, bound - 1, bound, bound + 1, std::size_t{1} << 22}) {
            EXPECT_EQ(lines_of(c.stream, chunk), c.lines) << c.name << ", chunks of " << chunk;
        }
    }
}

}  // namespace
}  // namespace sonmerith::shell

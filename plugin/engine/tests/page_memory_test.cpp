#include "sonmerith/engine/page_memory.hpp"
#include "sonmerith/engine/aligned_buffer.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sonmerith::engine {
namespace {

// The VmFlags line of the mapping that holds `address` in /proc/self/smaps, or "" when no
// mapping holds it.
std::string vm_flags_at(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        if (std::sscanf(line.c_str(), "%zx-%zx ", &from, &to) == 2 && line.find('-') < line.find(' ')) {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

// Whether every page of [data, data + bytes) is mapped (mincore answers ENOMEM for a hole).
bool mapped(const void* data, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    return ::mincore(const_cast<void*>(data), bytes, resident.data()) == 0;
}

bool all_zero(const AlignedBuffer<float>& buffer) {
    return std::all_of(buffer.data(), buffer.data() + buffer.size(), [](float v) { return v == 0.0f; });
}

// A zero-initialised buffer reads as zeros whatever its size, also where its memory was used
// before.
TEST(PageMemory, ZeroInitialisedBuffersReadAsZerosAtEverySize) {
    for (const std::size_t floats : {std::size_t{1}, std::size_t{1000}, page_memory::kDirectBytes / 4 - 1,
                                     page_memory::kDirectBytes / 4, std::size_t{3} << 20}) {
        {
            AlignedBuffer<float> used(floats, uninitialised);
            std::fill(used.data(), used.data() + used.size(), 1.5f);
        }
        AlignedBuffer<float> buffer(floats);
        ASSERT_EQ(buffer.size(), floats);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 64, 0u) << floats;
        EXPECT_TRUE(all_zero(buffer)) << floats << " floats";
    }
}

// Large blocks are mapped on their own, on a huge page's boundary with huge pages asked for, and
// unmapped when let go, so that freed filters do not stay in an allocator's arena.
TEST(PageMemory, LargeBlocksAreMappedOnTheirOwnAndGivenBackWhenReleased) {
    for (const std::size_t bytes :
         {page_memory::kDirectBytes, page_memory::kDirectBytes + 1, (std::size_t{5} << 20) + 123}) {
        const page_memory::Block block = page_memory::allocate(bytes);
        ASSERT_NE(block.data, nullptr);
        EXPECT_TRUE(block.zeroed) << bytes;
        EXPECT_TRUE(mapped(block.data, bytes)) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data) % page_memory::kHugePageBytes, 0u) << bytes;
        const std::string flags = vm_flags_at(block.data);
        ASSERT_FALSE(flags.empty()) << bytes;
        if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
            EXPECT_NE(flags.find(" hg"), std::string::npos) << bytes << ": " << flags;
        }
        static_cast<unsigned char*>(block.data)[bytes - 1] = 7;
        page_memory::release(block.data, bytes);
        EXPECT_FALSE(mapped(block.data, bytes)) << bytes << " bytes still mapped after release";
    }
}

}  // namespace
}  // namespace sonmerith::engine

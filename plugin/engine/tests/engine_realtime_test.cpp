// The audio thread's guarantees: processing never allocates, and the controls may be set from
// another thread while a block is processed (run under ThreadSanitizer as a concurrency test).

#include "sonmerith/engine/engine.hpp"
#include "sonmerith_engine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacements below pair malloc with free, which GCC cannot see through once they are
// inlined into the standard allocators of this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts allocations made by this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

// Every form of the global allocation functions is replaced, the nothrow and aligned ones
// included: a form left to the runtime would hand out memory that one of the replaced forms then
// frees (googletest allocates with nothrow new), which the address sanitizer stops as a
// mismatched allocation and deallocation.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (counting) ++allocations;
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return ::operator new(size, nothrow); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& nothrow) noexcept {
    return ::operator new(size, align, nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace sonmerith::engine {
namespace {

std::filesystem::path long_profile(const testing::TempDir& dir) {
    return test::write_profile_file(dir, "p.sonmerith", test::headroom_fields(6.0f, 3.0f),
                                    test::random_levels(4, 20000, 1));
}

TEST(EngineRealtime, ProcessingNeverAllocates) {
    testing::TempDir dir;
    SonmerithEngine* engine = sonmerith_engine_create(48000.0f);
    sonmerith_engine_set_intensity(engine, 2);
    ASSERT_EQ(sonmerith_engine_load_profile(engine, long_profile(dir).c_str()), 1);
    auto left = test::random_taps(48000, 2);
    auto right = test::random_taps(48000, 3);

    counting = true;
    allocations = 0;
    std::size_t done = 0;
    auto run = [&](std::size_t frames) {
        sonmerith_engine_process(engine, left.data() + done, right.data() + done, static_cast<std::uint32_t>(frames));
        done += frames;
    };
    run(5000);
    sonmerith_engine_set_intensity(engine, 4);  // a level switch
    run(1000);
    sonmerith_engine_set_mute(engine, 1);  // a ramp
    run(3000);
    sonmerith_engine_set_mute(engine, 0);
    sonmerith_engine_set_bypass(engine, 1);  // into bypass and out: a reset
    run(777);
    sonmerith_engine_set_bypass(engine, 0);
    sonmerith_engine_set_mono(engine, 1);
    run(10000);
    sonmerith_engine_process(engine, left.data(), left.data(), 4096);  // one channel
    counting = false;

    EXPECT_EQ(allocations, 0u);
    sonmerith_engine_destroy(engine);
}

TEST(EngineConcurrency, ControlsMayChangeWhileABlockIsProcessed) {
    testing::TempDir dir;
    SonmerithEngine* engine = sonmerith_engine_create(48000.0f);
    sonmerith_engine_set_intensity(engine, 1);
    ASSERT_EQ(sonmerith_engine_load_profile(engine, long_profile(dir).c_str()), 1);

    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            sonmerith_engine_set_intensity(engine, i % 5);
            sonmerith_engine_set_bypass(engine, i % 7 == 0);
            sonmerith_engine_set_mono(engine, i % 3 == 0);
            sonmerith_engine_set_dim(engine, i % 2);
            sonmerith_engine_set_mute(engine, i % 11 == 0);
            sonmerith_engine_set_gain_db(engine, -static_cast<float>(i % 30));
            sonmerith_engine_set_bypass_trim_db(engine, (i % 9) - 6.0);
            sonmerith_engine_set_dim_amount_db(engine, -static_cast<double>(i % 60));
            (void)sonmerith_engine_get_bypass_trim_max_db(engine);
            std::this_thread::yield();
        }
    });
    std::vector<float> left(512), right(512);
    for (int call = 0; call < 200; ++call) {
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), -0.25f);
        sonmerith_engine_process(engine, left.data(), right.data(), 512);
        for (float v : left) ASSERT_TRUE(std::isfinite(v));
    }
    stop = true;
    control.join();
    sonmerith_engine_destroy(engine);
}

}  // namespace
}  // namespace sonmerith::engine

/*
 * Checks each available kernel set against plain double-precision loops, and the default transform
 * against its own round trip. The kernel tests fill buffers from fixed seeds, run one kernel call
 * and recompute each result bin by bin or sample by sample. Both kernels add to what the output
 * already holds, so the output starts as noise and its old values enter the expected sums.
 */
#include "sonmerith/engine/spectral_kernels.hpp"
#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/real_fft.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <complex>

namespace sonmerith::engine {
namespace {

// The portable set is always tested; the AVX2 set joins it only where its getter returns a
// pointer, so elsewhere the same tests run with one set.
std::vector<const SpectralKernels*> all_kernels() {
    std::vector<const SpectralKernels*> out{&portable_kernels()};
    if (avx2_kernels() != nullptr) out.push_back(avx2_kernels());
    return out;
}

TEST(SpectralKernels, TheBestKernelsAreTheVectorOnesWhereTheProcessorHasThem) {
    // Compares addresses, so best_kernels() must return the very object that one of the two
    // getters gives out.
    EXPECT_EQ(&best_kernels(), avx2_kernels() != nullptr ? avx2_kernels() : &portable_kernels());
}

// Complex products accumulated bin by bin, the Nyquist bin included, against std::complex.
TEST(SpectralKernels, MultiplyAccumulateSumsComplexProducts) {
    for (const SpectralKernels* kernels : all_kernels()) {
        // One, five and thirty-two groups of eight bins.
        for (std::size_t bins : {8u, 40u, 256u}) {
            for (std::size_t count : {1u, 3u, 4u, 9u}) {
                SCOPED_TRACE(::testing::Message() << kernels->name << " bins " << bins << " count " << count);
                const SpectrumShape shape(bins);
                std::vector<AlignedBuffer<float>> x, h;
                std::vector<const float*> xp, hp;
                for (std::size_t i = 0; i < count; ++i) {
                    x.emplace_back(shape.floats);
                    h.emplace_back(shape.floats);
                    // Seeds 10 to 18 for x, 50 to 58 for h and 99 for the accumulator never meet,
                    // so swapped or repeated operands can't cancel out unseen.
                    const auto rx = test::random_taps(shape.floats, 10 + static_cast<std::uint32_t>(i));
                    const auto rh = test::random_taps(shape.floats, 50 + static_cast<std::uint32_t>(i));
                    std::copy(rx.begin(), rx.end(), x.back().data());
                    std::copy(rh.begin(), rh.end(), h.back().data());
                    xp.push_back(x.back().data());
                    hp.push_back(h.back().data());
                }
                AlignedBuffer<float> acc(shape.floats);
                const auto start = test::random_taps(shape.floats, 99);
                std::copy(start.begin(), start.end(), acc.data());

                kernels->multiply_accumulate(acc.data(), xp.data(), hp.data(), count, shape.chunks);

                for (std::size_t k = 0; k < bins; ++k) {
                    // Each group of eight bins stores eight real parts, then eight imaginary
                    // parts: bin 10 has its real part at 16 + 2 = 18 and its imaginary part at 26.
                    const std::size_t re = 16 * (k / 8) + k % 8;
                    std::complex<double> expected(start[re], start[re + 8]);
                    for (std::size_t i = 0; i < count; ++i) {
                        expected +=
                            std::complex<double>(x[i][re], x[i][re + 8]) * std::complex<double>(h[i][re], h[i][re + 8]);
                    }
                    ASSERT_NEAR(acc[re], expected.real(), 1e-5) << k;
                    ASSERT_NEAR(acc[re + 8], expected.imag(), 1e-5) << k;
                }
                // The Nyquist bin is one real float in a slot of its own, so it accumulates plain
                // products, outside the complex loop.
                double nyquist = start[shape.nyquist()];
                for (std::size_t i = 0; i < count; ++i)
                    nyquist += double{x[i][shape.nyquist()]} * h[i][shape.nyquist()];
                EXPECT_NEAR(acc[shape.nyquist()], nyquist, 1e-5);
            }
        }
    }
}

TEST(SpectralKernels, FirAccumulateAddsTheDirectFormFilter) {
    for (const SpectralKernels* kernels : all_kernels()) {
        // Tap and frame counts lie below, at and above multiples of eight, so whole vectors and
        // leftovers both occur.
        for (std::size_t taps : {1u, 7u, 8u, 9u, 256u}) {
            for (std::size_t frames : {1u, 5u, 8u, 63u, 64u, 130u, 256u}) {
                SCOPED_TRACE(::testing::Message() << kernels->name << " taps " << taps << " frames " << frames);
                const auto fir = test::random_taps(taps, 1);
                // The first taps samples are history for the filter. With 8 taps, output 0 reaches
                // back to now[-7], which is input[1].
                const auto input = test::random_taps(taps + frames, 2);
                const float* now = input.data() + taps;  // input[-taps] … readable
                auto out = test::random_taps(frames, 3);
                const auto before = out;
                kernels->fir_accumulate(fir.data(), taps, now, out.data(), frames);
                for (std::size_t i = 0; i < frames; ++i) {
                    double expected = before[i];
                    // i - k wraps as an unsigned value when k exceeds i; the cast turns it back
                    // into the negative offset into the history.
                    for (std::size_t k = 0; k < taps; ++k)
                        expected += double{fir[k]} * now[static_cast<std::ptrdiff_t>(i - k)];
                    ASSERT_NEAR(out[i], expected, 1e-4) << i;
                }
            }
        }
    }
}

TEST(RealFft, ForwardThenInverseScalesBy2S) {
    // Half sizes include 5, which is not a power of two, and 1, the smallest transform of two
    // samples.
    for (std::size_t half : {1u, 5u, 256u, 2048u}) {
        SCOPED_TRACE(half);
        RealFft fft(half);
        const auto time = test::random_taps(2 * half, 4);
        AlignedBuffer<float> spectrum(fft.shape().floats);
        std::vector<float> back(2 * half);
        fft.forward(time.data(), spectrum.data());
        fft.inverse(spectrum.data(), back.data());
        for (std::size_t i = 0; i < time.size(); ++i) {
            // Neither direction normalises, so samples come back multiplied by 2S: by 512 for S =
            // 256, where the tolerance is 0.256. The tolerance grows with S as the scaled values
            // do.
            ASSERT_NEAR(back[i], time[i] * static_cast<float>(2 * half), 1e-3f * static_cast<float>(half)) << i;
        }
        // Bin 0 is the sum of the samples.
        double sum = 0.0;
        for (float v : time) sum += v;
        EXPECT_NEAR(spectrum[0], sum, 1e-3);
    }
}

}  // namespace
}  // namespace sonmerith::engine

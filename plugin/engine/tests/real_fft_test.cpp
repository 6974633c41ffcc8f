// The engine's transforms against FFTW in double precision, on every path the dispatch can take.

#include "sonmerith/engine/real_fft.hpp"
#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"
#include "test_support.hpp"

#include <fftw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace sonmerith::engine {
namespace {

std::vector<const SpectralKernels*> fft_kernel_choices() {
    std::vector<const SpectralKernels*> out{&portable_kernels()};
    if (avx2_kernels() != nullptr) out.push_back(avx2_kernels());
    return out;
}

std::size_t bin_re(std::size_t k) { return 16 * (k / 8) + k % 8; }

// FFTW's r2c transform of the same samples, in double precision: S + 1 bins.
std::vector<std::complex<double>> oracle_forward(const std::vector<float>& time) {
    const std::size_t n = time.size();
    std::vector<double> in(time.begin(), time.end());
    std::vector<std::complex<double>> out(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex*>(out.data()),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// FFTW's c2r transform (unnormalised, as the engine's inverse) of S + 1 bins: 2S samples.
std::vector<double> oracle_inverse(std::vector<std::complex<double>> bins) {
    const std::size_t n = 2 * (bins.size() - 1);
    std::vector<double> out(n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(bins.data()), out.data(),
                                          FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

// The inputs that break transforms: noise, lone impulses at either end, a constant, the
// alternating sequence (all at the Nyquist bin), a tone between bins, silence, and noise
// spanning sixty decibels.
struct Input {
    std::string name;
    std::function<float(std::size_t i, std::size_t n)> sample;
};

std::vector<Input> inputs() {
    return {
        {"noise", {}},
        {"first impulse", [](std::size_t i, std::size_t) { return i == 0 ? 1.0f : 0.0f; }},
        {"last impulse", [](std::size_t i, std::size_t n) { return i + 1 == n ? 1.0f : 0.0f; }},
        {"constant", [](std::size_t, std::size_t) { return 0.75f; }},
        {"alternating", [](std::size_t i, std::size_t) { return i % 2 == 0 ? 1.0f : -1.0f; }},
        {"tone",
         [](std::size_t i, std::size_t n) {
             return static_cast<float>(std::cos(2.0 * std::numbers::pi * 3.3 * static_cast<double>(i) / n));
         }},
        {"silence", [](std::size_t, std::size_t) { return 0.0f; }},
        {"wide range", {}},
    };
}

std::vector<float> make_input(const Input& input, std::size_t n, std::uint32_t seed) {
    std::vector<float> x = test::random_taps(n, seed);
    if (input.name == "wide range") {
        const auto scale = test::random_taps(n, seed + 1);
        for (std::size_t i = 0; i < n; ++i) x[i] *= std::pow(10.0f, -3.0f * std::fabs(scale[i]));
    } else if (input.sample) {
        for (std::size_t i = 0; i < n; ++i) x[i] = input.sample(i, n);
    }
    return x;
}

// Single-precision rounding grows with the transform's depth; an error in a twiddle, an index or
// a lane is of the order of the signal itself.
double tolerance(std::size_t n, double scale) {
    return 4e-7 * std::log2(static_cast<double>(n)) * std::max(scale, 1e-30);
}

constexpr std::size_t kHalfSizes[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 5, 12, 100};

TEST(RealFft, TheDispatchTakesTheWidestPathThatFitsTheSize) {
    const char* widest = avx2_kernels() != nullptr ? "avx2+fma" : "sse2";
    EXPECT_STREQ(RealFft(256).path(), widest);
    EXPECT_STREQ(RealFft(2048).path(), widest);
    EXPECT_STREQ(RealFft(256, portable_kernels()).path(), "sse2");
    EXPECT_STREQ(RealFft(32, best_kernels()).path(), "sse2");  // fewer than 8² points
    EXPECT_STREQ(RealFft(8, portable_kernels()).path(), "scalar");
    EXPECT_STREQ(RealFft(1).path(), "scalar");
    EXPECT_STREQ(RealFft(100).path(), "direct");
}

TEST(RealFft, ForwardMatchesFftw) {
    for (const SpectralKernels* kernels : fft_kernel_choices()) {
        for (std::size_t half : kHalfSizes) {
            RealFft fft(half, *kernels);
            const std::size_t n = 2 * half;
            for (const Input& input : inputs()) {
                SCOPED_TRACE(fmt::format("{} ({}), 2S = {}, {}", kernels->name, fft.path(), n, input.name));
                const auto x = make_input(input, n, static_cast<std::uint32_t>(n));
                const auto x_before = x;
                const auto expected = oracle_forward(x);
                AlignedBuffer<float> spectrum(fft.shape().floats);
                std::fill_n(spectrum.data(), spectrum.size(), 1e30f);  // every float must be written
                fft.forward(x.data(), spectrum.data());

                ASSERT_EQ(x, x_before);  // the input is left alone
                double scale = 0.0;
                for (const auto& bin : expected) scale = std::max(scale, std::abs(bin));
                const double tol = tolerance(n, scale);
                for (std::size_t k = 0; k < half; ++k) {
                    ASSERT_NEAR(spectrum[bin_re(k)], expected[k].real(), tol) << "bin " << k;
                    ASSERT_NEAR(spectrum[bin_re(k) + 8], expected[k].imag(), tol) << "bin " << k;
                }
                ASSERT_NEAR(spectrum[fft.shape().nyquist()], expected[half].real(), tol) << "Nyquist bin";
                // Bin 0 of a real signal is real, and the lanes past the last bin are zero.
                EXPECT_EQ(spectrum[8], 0.0f);
                for (std::size_t k = half; k < 8 * fft.shape().chunks; ++k) {
                    ASSERT_EQ(spectrum[bin_re(k)], 0.0f) << "padding lane " << k;
                    ASSERT_EQ(spectrum[bin_re(k) + 8], 0.0f) << "padding lane " << k;
                }
            }
        }
    }
}

TEST(RealFft, InverseMatchesFftw) {
    for (const SpectralKernels* kernels : fft_kernel_choices()) {
        for (std::size_t half : kHalfSizes) {
            RealFft fft(half, *kernels);
            const std::size_t n = 2 * half;
            for (const Input& input : inputs()) {
                SCOPED_TRACE(fmt::format("{} ({}), 2S = {}, {}", kernels->name, fft.path(), n, input.name));
                // Bins from the inputs above, taken as a spectrum: real parts from the first
                // half, imaginary parts from the second.
                const auto values = make_input(input, n + 2, static_cast<std::uint32_t>(3 * n));
                std::vector<std::complex<double>> bins(half + 1);
                AlignedBuffer<float> spectrum(fft.shape().floats);
                for (std::size_t k = 0; k <= half; ++k) {
                    const float re = values[k];
                    const float im = values[half + 1 + k];
                    if (k == half) {
                        spectrum[fft.shape().nyquist()] = re;
                    } else {
                        spectrum[bin_re(k)] = re;
                        spectrum[bin_re(k) + 8] = im;
                    }
                    // The imaginary parts of bins 0 and S do not exist for a real signal.
                    bins[k] = {re, (k == 0 || k == half) ? 0.0 : im};
                }
                const std::vector<float> spectrum_before(spectrum.data(), spectrum.data() + spectrum.size());
                const auto expected = oracle_inverse(bins);
                std::vector<float> time(n, 1e30f);
                fft.inverse(spectrum.data(), time.data());

                ASSERT_TRUE(std::equal(spectrum_before.begin(), spectrum_before.end(), spectrum.data()));
                double scale = 0.0;
                for (double v : expected) scale = std::max(scale, std::abs(v));
                for (const auto& bin : bins) scale = std::max(scale, std::abs(bin));
                const double tol = tolerance(n, scale);
                for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(time[i], expected[i], tol) << "sample " << i;
            }
        }
    }
}

// The convolver's use: a product of spectra taken back to time is the circular convolution.
TEST(RealFft, TheProductOfTwoSpectraIsTheCircularConvolution) {
    for (const SpectralKernels* kernels : fft_kernel_choices()) {
        SCOPED_TRACE(kernels->name);
        constexpr std::size_t kHalf = 256;
        constexpr std::size_t kN = 2 * kHalf;
        RealFft fft(kHalf, *kernels);
        const auto a = test::random_taps(kN, 5);
        const auto b = test::random_taps(kN, 6);
        AlignedBuffer<float> sa(fft.shape().floats), sb(fft.shape().floats), product(fft.shape().floats);
        fft.forward(a.data(), sa.data());
        fft.forward(b.data(), sb.data());
        const float* const xs[] = {sa.data()};
        const float* const hs[] = {sb.data()};
        kernels->multiply_accumulate(product.data(), xs, hs, 1, fft.shape().chunks);
        std::vector<float> y(kN);
        fft.inverse(product.data(), y.data());
        for (std::size_t i = 0; i < kN; ++i) {
            double expected = 0.0;
            for (std::size_t j = 0; j < kN; ++j) expected += double{a[j]} * b[(i + kN - j) % kN];
            ASSERT_NEAR(y[i] / static_cast<double>(kN), expected, 2e-5) << i;
        }
    }
}

}  // namespace
}  // namespace sonmerith::engine

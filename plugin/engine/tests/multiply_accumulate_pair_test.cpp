// The kernel a switching level catches up with: two sums over one run of spectra.

#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/real_fft.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <complex>

namespace sonmerith::engine {
namespace {

// Sum a pairs x[i] with h[i] and sum b pairs the same x[i] with h[i + 1]. The expected values come
// from a plain complex sum in double.
TEST(SpectralKernels, MultiplyAccumulatePairSumsAgainstFiltersOnePartitionApart) {
    // The portable kernels are tested everywhere, the AVX2 ones where avx2_kernels() does not
    // return null.
    std::vector<const SpectralKernels*> kernels{&portable_kernels()};
    if (avx2_kernels() != nullptr) kernels.push_back(avx2_kernels());
    for (const SpectralKernels* k : kernels) {
        for (std::size_t bins : {8u, 256u}) {
            // The counts lie below, at and above four, and nine is two fours and one over, so a
            // kernel that takes several partitions at a time must also get its remainder right.
            for (std::size_t count : {1u, 3u, 4u, 5u, 9u}) {
                SCOPED_TRACE(::testing::Message() << k->name << " bins " << bins << " count " << count);
                const SpectrumShape shape(bins);
                std::vector<AlignedBuffer<float>> spectra;
                auto random_spectrum = [&](std::uint32_t seed) {
                    spectra.emplace_back(shape.floats);
                    const auto values = test::random_taps(shape.floats, seed);
                    std::copy(values.begin(), values.end(), spectra.back().data());
                    return spectra.back().data();
                };
                // Room for count inputs and count + 1 filters is reserved up front, because x and
                // h keep pointers into these buffers and a growing vector would move its elements.
                spectra.reserve(2 * count + 1);
                std::vector<const float*> x, h;
                for (std::size_t i = 0; i < count; ++i)
                    x.push_back(random_spectrum(10 + static_cast<std::uint32_t>(i)));
                // One filter more than inputs, since the second sum reads up to h[count].
                for (std::size_t i = 0; i <= count; ++i)
                    h.push_back(random_spectrum(60 + static_cast<std::uint32_t>(i)));
                AlignedBuffer<float> a(shape.floats), b(shape.floats);
                // The sums start from random values rather than zeros, so a kernel that overwrites
                // instead of adding fails.
                const auto start_a = test::random_taps(shape.floats, 98);
                const auto start_b = test::random_taps(shape.floats, 99);
                std::copy(start_a.begin(), start_a.end(), a.data());
                std::copy(start_b.begin(), start_b.end(), b.data());

                k->multiply_accumulate_pair(a.data(), b.data(), x.data(), h.data(), count, shape.chunks);

                for (std::size_t bin = 0; bin < bins; ++bin) {
                    // Spectra are stored as eight real parts followed by their eight imaginary
                    // parts: bin 10 has its real part at 16 + 2 = 18 and its imaginary part at 26.
                    const std::size_t re = 16 * (bin / 8) + bin % 8;
                    std::complex<double> ea(start_a[re], start_a[re + 8]);
                    std::complex<double> eb(start_b[re], start_b[re + 8]);
                    for (std::size_t i = 0; i < count; ++i) {
                        const std::complex<double> xi(x[i][re], x[i][re + 8]);
                        ea += xi * std::complex<double>(h[i][re], h[i][re + 8]);
                        eb += xi * std::complex<double>(h[i + 1][re], h[i + 1][re + 8]);
                    }
                    ASSERT_NEAR(a[re], ea.real(), 1e-5) << bin;
                    ASSERT_NEAR(a[re + 8], ea.imag(), 1e-5) << bin;
                    ASSERT_NEAR(b[re], eb.real(), 1e-5) << bin;
                    ASSERT_NEAR(b[re + 8], eb.imag(), 1e-5) << bin;
                }
                // The Nyquist value is a single real number with its own place in the buffer, so
                // it takes a plain product and is checked apart from the complex bins.
                double na = start_a[shape.nyquist()];
                double nb = start_b[shape.nyquist()];
                for (std::size_t i = 0; i < count; ++i) {
                    na += double{x[i][shape.nyquist()]} * h[i][shape.nyquist()];
                    nb += double{x[i][shape.nyquist()]} * h[i + 1][shape.nyquist()];
                }
                EXPECT_NEAR(a[shape.nyquist()], na, 1e-5);
                EXPECT_NEAR(b[shape.nyquist()], nb, 1e-5);
            }
        }
    }
}

}  // namespace
}  // namespace sonmerith::engine

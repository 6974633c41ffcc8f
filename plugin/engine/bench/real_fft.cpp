// The engine's real transforms against FFTW (single precision, FFTW_MEASURE plans) and KissFFT
// (what the engine used before), forward and inverse, in one run.
//
// The implementations take turns in short rounds, so that all of them meet the same load on a
// shared machine; each one's figure is the median over the rounds of its thread CPU time per
// transform. FFTW runs out of place twice: on its own interleaved layout (r2c and c2r) and on
// split real and imaginary arrays (its guru split interface), the layout closest to the engine's
// chunks of eight real parts and eight imaginary parts. The goal is measured against the faster.

#include "sonmerith/engine/real_fft.hpp"
#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <fmt/format.h>
#include <kiss_fftr.h>

#include <time.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace engine = sonmerith::engine;

// Odd, so that median() lands on a true middle value: of 41 sorted figures, index 20 has 20 on
// either side.
constexpr int kRounds = 41;
// Enough calls between two clock reads that their cost disappears: one microsecond of overhead
// spread over 4000 calls adds 0.25 ns to a figure.
constexpr int kPerRound = 4000;

// This clock stands still while the thread is descheduled, so other processes' turns on the CPU
// are not counted. Only differences between two readings mean anything.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The fixed seed gives the same samples for the same n in every run, and every contender
// transforms the same signal.
std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// The callables hold references to compare()'s local buffers and plans, so a Contender must not
// outlive that call. Each round appends one figure to both vectors.
struct Contender {
    std::string name;
    std::function<void()> forward;
    std::function<void()> inverse;
    std::vector<double> forward_ns;
    std::vector<double> inverse_ns;
};

// Takes a copy because sorting reorders it, and the caller's rounds stay as recorded. The vector
// must not be empty; an even count would give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nanoseconds per call: 0.002 s for a round is 0.002 / 4000 * 1e9 = 500 ns. The indirect call
// through std::function is included, equally for every contender.
double time_per_call(const std::function<void()>& call) {
    const double start = thread_cpu_seconds();
    for (int i = 0; i < kPerRound; ++i) call();
    return (thread_cpu_seconds() - start) / kPerRound * 1e9;
}

// points must be even, since the engine's transforms are built from half of it: 512 points give a
// half of 256, and 257 bins in the FFTW and KissFFT layouts.
void compare(std::size_t points) {
    const std::size_t half = points / 2;
    const std::vector<float> input = noise(points);

    engine::RealFft best(half);
    engine::RealFft portable(half, engine::portable_kernels());
    engine::AlignedBuffer<float> time_buffer(points);
    std::copy(input.begin(), input.end(), time_buffer.data());
    // Both engine contenders write and read this one buffer, so the portable transform's spectrum
    // must fit the size that best reports.
    engine::AlignedBuffer<float> spectrum(best.shape().floats);
    engine::AlignedBuffer<float> back(points);

    float* fftw_time = fftwf_alloc_real(points);
    fftwf_complex* fftw_bins = fftwf_alloc_complex(half + 1);
    float* fftw_back = fftwf_alloc_real(points);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite the arrays, so the input is
    // copied in only after the plans exist.
    const fftwf_plan fftw_forward = fftwf_plan_dft_r2c_1d(static_cast<int>(points), fftw_time, fftw_bins, FFTW_MEASURE);
    const fftwf_plan fftw_inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(points), fftw_bins, fftw_back, FFTW_MEASURE);
    std::copy(input.begin(), input.end(), fftw_time);
    fftwf_execute(fftw_forward);

    // The split form: bins' real parts in one array, imaginary parts in another.
    float* split_re = fftwf_alloc_real(half + 1);
    float* split_im = fftwf_alloc_real(half + 1);
    float* split_back = fftwf_alloc_real(points);
    // Length, input stride, output stride: consecutive samples in, consecutive bins out. The 0 and
    // nullptr in the planner calls below mean a single transform with no batch loop.
    const fftw_iodim dim{static_cast<int>(points), 1, 1};
    const fftwf_plan split_forward =
        fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, fftw_time, split_re, split_im, FFTW_MEASURE);
    const fftwf_plan split_inverse =
        fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, split_re, split_im, split_back, FFTW_MEASURE);
    // Planning the split forward transform overwrote fftw_time again. Both FFTW contenders read
    // their input from it, so it is refilled after the last plan that uses it.
    std::copy(input.begin(), input.end(), fftw_time);
    fftwf_execute_split_dft_r2c(split_forward, fftw_time, split_re, split_im);

    // The second argument selects the direction, 0 for forward and 1 for inverse. With null memory
    // arguments KissFFT allocates the state itself, which is why it is freed at the end.
    kiss_fftr_cfg kiss_forward = kiss_fftr_alloc(static_cast<int>(points), 0, nullptr, nullptr);
    kiss_fftr_cfg kiss_inverse = kiss_fftr_alloc(static_cast<int>(points), 1, nullptr, nullptr);
    std::vector<kiss_fft_cpx> kiss_bins(half + 1);
    std::vector<float> kiss_back(points);
    kiss_fftr(kiss_forward, input.data(), kiss_bins.data());

    best.forward(time_buffer.data(), spectrum.data());
    // The order matters: the code below picks the engine by index 0 and the two FFTW forms by
    // indices 2 and 3.
    std::vector<Contender> contenders;
    contenders.push_back({fmt::format("engine ({})", best.path()),
                          [&] {
                              best.forward(time_buffer.data(), spectrum.data());
                              // Keeps the compiler from discarding a transform whose result nobody
                              // reads. The benchmark library is used only for this; the timing is
                              // done by time_per_call().
                              benchmark::DoNotOptimize(spectrum.data());
                          },
                          [&] {
                              best.inverse(spectrum.data(), back.data());
                              benchmark::DoNotOptimize(back.data());
                          },
                          {},
                          {}});
    contenders.push_back({fmt::format("engine, portable path ({})", portable.path()),
                          [&] {
                              portable.forward(time_buffer.data(), spectrum.data());
                              benchmark::DoNotOptimize(spectrum.data());
                          },
                          [&] {
                              portable.inverse(spectrum.data(), back.data());
                              benchmark::DoNotOptimize(back.data());
                          },
                          {},
                          {}});
    contenders.push_back({"FFTW (FFTW_MEASURE)",
                          [&] {
                              fftwf_execute(fftw_forward);
                              benchmark::DoNotOptimize(fftw_bins);
                          },
                          [&] {
                              fftwf_execute(fftw_inverse);
                              benchmark::DoNotOptimize(fftw_back);
                          },
                          {},
                          {}});
    contenders.push_back({"FFTW, split layout (FFTW_MEASURE)",
                          [&] {
                              fftwf_execute_split_dft_r2c(split_forward, fftw_time, split_re, split_im);
                              benchmark::DoNotOptimize(split_re);
                          },
                          [&] {
                              fftwf_execute_split_dft_c2r(split_inverse, split_re, split_im, split_back);
                              benchmark::DoNotOptimize(split_back);
                          },
                          {},
                          {}});
    contenders.push_back({"KissFFT",
                          [&] {
                              kiss_fftr(kiss_forward, input.data(), kiss_bins.data());
                              benchmark::DoNotOptimize(kiss_bins.data());
                          },
                          [&] {
                              kiss_fftri(kiss_inverse, kiss_bins.data(), kiss_back.data());
                              benchmark::DoNotOptimize(kiss_back.data());
                          },
                          {},
                          {}});

    for (int round = 0; round < kRounds; ++round) {
        for (Contender& c : contenders) {
            // Forward must come before inverse: the two engine contenders share a spectrum buffer,
            // and this way each inverse reads what its own forward has just written.
            c.forward_ns.push_back(time_per_call(c.forward));
            c.inverse_ns.push_back(time_per_call(c.inverse));
        }
    }

    // The reference: whichever FFTW form is faster, forward and inverse together.
    const auto pair_ns = [](const Contender& c) { return median(c.forward_ns) + median(c.inverse_ns); };
    // One form is chosen as a whole, not the better direction of each: 300 + 320 = 620 ns beats
    // 290 + 340 = 630 ns, although the second has the faster forward. A tie goes to the
    // interleaved layout.
    const Contender& fftw = pair_ns(contenders[2]) <= pair_ns(contenders[3]) ? contenders[2] : contenders[3];
    const double fftw_forward_ns = median(fftw.forward_ns);
    const double fftw_inverse_ns = median(fftw.inverse_ns);
    fmt::print("\nreal FFT of {} points, thread CPU time per transform (median of {} rounds), beside {}:\n", points,
               kRounds, fftw.name);
    for (const Contender& c : contenders) {
        const double f = median(c.forward_ns);
        const double i = median(c.inverse_ns);
        // Ratios above 1 are slower than the reference, whose own row shows 1.00x. The last one
        // divides the sums: 390 + 420 against 300 + 300 ns is 1.35x.
        fmt::print("  {:<34} forward {:7.1f} ns ({:.2f}x)  inverse {:7.1f} ns ({:.2f}x)  both {:.2f}x\n", c.name, f,
                   f / fftw_forward_ns, i, i / fftw_inverse_ns, (f + i) / (fftw_forward_ns + fftw_inverse_ns));
    }
    if (points == 512) {
        const double ratio =
            (median(contenders[0].forward_ns) + median(contenders[0].inverse_ns)) / (fftw_forward_ns + fftw_inverse_ns);
        // The unrounded ratio decides, so 1.304 prints as 1.30x and NOT met. The verdict is only
        // printed; the exit status stays 0.
        fmt::print("  goal: the engine's forward + inverse within 1.3x the faster FFTW's: {:.2f}x, {}\n", ratio,
                   ratio <= 1.3 ? "met" : "NOT met");
    }

    // From here on the contenders' callables must not be invoked, as they refer to the plans and
    // arrays being released.
    kiss_fftr_free(kiss_forward);
    kiss_fftr_free(kiss_inverse);
    fftwf_destroy_plan(split_forward);
    fftwf_destroy_plan(split_inverse);
    fftwf_free(split_re);
    fftwf_free(split_im);
    fftwf_free(split_back);
    fftwf_destroy_plan(fftw_forward);
    fftwf_destroy_plan(fftw_inverse);
    fftwf_free(fftw_time);
    fftwf_free(fftw_bins);
    fftwf_free(fftw_back);
}

}  // namespace

int main() {
    // The engine's partitions of 256 taps use 512-point transforms; its larger segments use
    // 4096 points for the profiles it is measured with.
    compare(512);
    compare(4096);
    return 0;
}

// Reading JSON from outside: one object of many small keys, as a hostile or broken catalog
// index, page message or presence answer may be, up to the transport's 8 MiB cap. Its cost
// must grow in proportion to the text: the "per_key" counter stays flat from 1 to 8 MiB.
// Read with duplicates refused (the catalog's index), with the last one winning (the presence
// answer), by the library's own parser (page messages, the sidecar's health answer), and then a
// record looked up in it, as the index reader does.

#include "sonmerith/core/json_read.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace {

using sonmerith::core::DuplicateKeys;
using sonmerith::core::JsonValue;

// {"k0000000":0,"k0000001":1,…} up to `bytes`; the number of keys goes to `keys`.
std::string object_of_small_keys(std::size_t bytes, std::int64_t& keys) {
    std::string text = "{";
    keys = 0;
    while (text.size() + 24 < bytes) {
        if (keys > 0) text += ',';
        text += fmt::format("\"k{:07}\":{}", keys, keys % 1000);
        ++keys;
    }
    text += '}';
    return text;
}

void count_keys(benchmark::State& state, std::int64_t keys, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["per_key"] = benchmark::Counter(
        static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseObjectOfSmallKeys(benchmark::State& state, DuplicateKeys duplicates) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::int64_t keys = 0;
    const std::string text = object_of_small_keys(bytes, keys);
    for (auto _ : state) {
        auto parsed = sonmerith::core::parse_json(text, duplicates);
        if (!parsed || parsed->size() != static_cast<std::size_t>(keys)) state.SkipWithError("not read whole");
        benchmark::DoNotOptimize(parsed);
    }
    count_keys(state, keys, text.size());
}
BENCHMARK_CAPTURE(BM_ParseObjectOfSmallKeys, refuse_duplicates, DuplicateKeys::Refuse)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseObjectOfSmallKeys, last_wins, DuplicateKeys::LastWins)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

// The shell's own reading of a page message or an answer: the library's parser into the same
// value type.
void BM_LibraryParseObjectOfSmallKeys(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::int64_t keys = 0;
    const std::string text = object_of_small_keys(bytes, keys);
    for (auto _ : state) {
        auto parsed = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
        if (parsed.size() != static_cast<std::size_t>(keys)) state.SkipWithError("not read whole");
        benchmark::DoNotOptimize(parsed);
    }
    count_keys(state, keys, text.size());
}
BENCHMARK(BM_LibraryParseObjectOfSmallKeys)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The catalog index's reader on such an object: parsed, then refused for its missing keys.
struct Index {
    std::uint32_t schema_version = 0;
    std::string latest;
};

sonmerith::core::JsonStatus read_json(const JsonValue& json, Index& out) {
    sonmerith::core::RecordReader record(json, "Index", 2);
    record.required("schema_version", out.schema_version).required("latest", out.latest);
    return record.finish();
}

void BM_RefuseIndexOfSmallKeys(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
    std::int64_t keys = 0;
    const std::string text = object_of_small_keys(bytes, keys);
    for (auto _ : state) {
        auto index = sonmerith::core::from_json_text<Index>(text, DuplicateKeys::Refuse);
        if (index) state.SkipWithError("read an index without its keys");
        benchmark::DoNotOptimize(index);
    }
    count_keys(state, keys, text.size());
}
BENCHMARK(BM_RefuseIndexOfSmallKeys)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

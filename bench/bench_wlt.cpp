// Time of one Unpack_Data call on a card-size photo record.
//
//   bench_wlt [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libwlt.h"

namespace {

constexpr size_t kMaxRecord = 4096;

std::vector<unsigned char> ReadRecord(const char* name) {
    const std::string path = std::string(WLT_RECORD_DIR) + "/" + name;
    std::vector<unsigned char> bytes(kMaxRecord);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

void Unpack(benchmark::State& state, const char* name) {
    const std::vector<unsigned char> record = ReadRecord(name);
    std::vector<unsigned char> out(libwlt::kBmpSize);
    int length = 0;
    libwlt decoder;
    if (record.empty() || decoder.Unpack_Data(record.data(), static_cast<int>(record.size()), out.data(), &length) != 1) {
        state.SkipWithError("record missing or not decodable");
        return;
    }
    for (auto _ : state) {
        const int result = decoder.Unpack_Data(record.data(), static_cast<int>(record.size()), out.data(), &length);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
}

// A photo from the encoder: the texture fills the 1024-byte record (the same
// bytes as tools/samples/portrait.wlt, the record of the instruction count:
//   valgrind --tool=callgrind build/tools/wlt-decode tools/samples/portrait.wlt out.bmp
// and libwlt::Unpack_Data's inclusive count in callgrind_annotate --inclusive=yes).
void BM_UnpackEncodedPortrait(benchmark::State& state) { Unpack(state, "encoded-portrait.wlt"); }
// A hand-built record: portrait outline, pseudo-random texture bytes.
void BM_UnpackHandBuiltPortrait(benchmark::State& state) { Unpack(state, "portrait-1.wlt"); }
// The slowest legal record: full frame, 256 bit-planes per component.
void BM_UnpackDeepBitPlanes(benchmark::State& state) { Unpack(state, "deep-bit-planes.wlt"); }

BENCHMARK(BM_UnpackEncodedPortrait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackHandBuiltPortrait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackDeepBitPlanes)->Unit(benchmark::kMillisecond);

}  // namespace

// Throughput of the pixel kernels (standard and n-channel), out of cache (64 MiB on the larger side) and in cache
// (2048 pixels, the by-scanline chunk), each against memcpy of the same output bytes in
// the same run. `vs_memcpy` is memcpy time / kernel time: 1.0 is memcpy speed.
//
// The 8-bit conversions with a vector path also run as their scalar twin (`/scalar`) and
// through the generic 8-bit kernel that reads its codes at run time (`/generic`).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "noncolorimetric/tnc.h"
#include "noncolorimetric/tnc_io.h"

namespace {

constexpr float kWeights[3] = {0.3f, 0.59f, 0.11f};

struct Case {
  const char* name;
  int sd, dd, ac, fc, sswap, dswap;
  int sbits_px, dbits_px;  // bits per pixel of each side
  bool twins = false;      // also run the scalar twin and the generic 8-bit kernel
  int count = -1;          // colour channels of an n-channel kernel; -1 for a standard kernel
};

enum Variant { kTable, kScalar, kGeneric };

const Case kCases[] = {
    {"8_to_16_rgb", 3, 4, TNC_AC_NONE, TNC_FC_COPY_3, 0, 0, 24, 48},
    {"16_to_8_rgb", 4, 3, TNC_AC_NONE, TNC_FC_COPY_3, 0, 0, 48, 24},
    {"8_to_float_rgb", 3, 5, TNC_AC_NONE, TNC_FC_COPY_3, 0, 0, 24, 96},
    {"float_to_8_rgb", 5, 3, TNC_AC_NONE, TNC_FC_COPY_3, 0, 0, 96, 24},
    {"16_byte_swap_rgb", 4, 4, TNC_AC_NONE, TNC_FC_COPY_3, 1, 0, 48, 48},
    {"8_rgba_premultiply", 3, 3, TNC_AC_PREMUL, TNC_FC_COPY_3, 0, 0, 32, 32},
    {"1_to_8_gray", 0, 3, TNC_AC_NONE, TNC_FC_COPY_1, 0, 0, 1, 8},
    {"8_rgb_to_cmyk_level", 3, 3, TNC_AC_NONE, TNC_FC_RGB_TO_CMYK, 0, 0, 24, 32, true},
    {"8_rgb_to_bgr", 3, 3, TNC_AC_NONE, TNC_FC_SWAP_3, 0, 0, 24, 24, true},
    {"8_rgb_to_rgba_add_alpha", 3, 3, TNC_AC_ADD, TNC_FC_COPY_3, 0, 0, 24, 32, true},
    {"8_cmyk_to_ymck", 3, 3, TNC_AC_NONE, TNC_FC_SWAP_4, 0, 0, 32, 32, true},
    {"8_gray_to_rgb", 3, 3, TNC_AC_NONE, TNC_FC_GRAY_TO_3, 0, 0, 8, 24, true},
    {"8_rgba_to_cmyka_level", 3, 3, TNC_AC_COPY, TNC_FC_RGB_TO_CMYK, 0, 0, 32, 40, true},
    {"8_cmyk_to_rgb", 3, 3, TNC_AC_NONE, TNC_FC_CMYK_TO_RGB, 0, 0, 32, 24, true},
    {"nchan6_8_to_16", 3, 4, TNC_AC_NONE, 0, 0, 0, 48, 96, false, 6},
    {"nchan6_16_to_8", 4, 3, TNC_AC_NONE, 0, 0, 0, 96, 48, false, 6},
    {"nchan15_8_premultiply", 3, 3, TNC_AC_PREMUL, 0, 0, 0, 128, 128, false, 15},
};

void run_case(benchmark::State& state, const Case& c, bool in_cache, Variant variant) {
  const int64_t max_bits = c.sbits_px > c.dbits_px ? c.sbits_px : c.dbits_px;
  const int64_t pixels = in_cache ? 2048 : (int64_t(64) << 20) * 8 / max_bits;
  const int64_t width = in_cache ? 2048 : 8192, height = pixels / width;
  const int64_t srb = (width * c.sbits_px + 7) / 8, drb = (width * c.dbits_px + 7) / 8;
  std::vector<uint8_t> src(srb * height), dst(drb * height), copy_src(drb * height);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  if (c.sd == 5) {  // floats within 0..1
    float* f = reinterpret_cast<float*>(src.data());
    for (size_t i = 0; i < src.size() / 4; ++i) f[i] = static_cast<float>(i % 1000) / 999.0f;
  }
  const int b = tnc_bit_depth_conv[c.sd][c.dd];
  const tnc_pixseq_fn k = variant == kGeneric
                              ? tnc::kernel_pix<5>
                              : tnc_pixseq_lut[c.sswap * 7168 + b * 448 + c.ac * 56 + c.fc * 2 + c.dswap];
  const tnc_nchan_pixseq_fn kn = tnc_pixseq_nchan_lut[b * 8 + c.ac];
  tnc::set_vector_paths(variant == kTable);
  auto kernel = [&] {
    if (c.count >= 0)
      kn(c.count, src.data(), dst.data(), static_cast<int32_t>(srb), static_cast<int32_t>(drb), 0, 0, c.sd, c.dd, c.ac,
         static_cast<int32_t>(width), static_cast<int32_t>(height));
    else
      k(src.data(), dst.data(), static_cast<int32_t>(srb), static_cast<int32_t>(drb), 0, 0, c.sd, c.dd, c.fc, c.ac,
        c.sswap, c.dswap, &tav_ucr, kWeights, static_cast<int32_t>(width), static_cast<int32_t>(height));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  auto copy = [&] {
    std::memcpy(dst.data(), copy_src.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  kernel();
  copy();
  using clock = std::chrono::steady_clock;
  // Kernel and memcpy alternate, so that both meet the same machine load.
  double kernel_s = 0, copy_s = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    kernel();
    const auto t1 = clock::now();
    state.PauseTiming();
    const auto t2 = clock::now();
    copy();
    copy_s += std::chrono::duration<double>(clock::now() - t2).count();
    state.ResumeTiming();
    kernel_s += std::chrono::duration<double>(t1 - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
  state.counters["vs_memcpy"] = kernel_s > 0 ? copy_s / kernel_s : 0;
  state.counters["ns_per_px"] = kernel_s * 1e9 / (double(state.iterations()) * pixels);
  tnc::set_vector_paths(true);
}

const bool kRegistered = [] {
  for (const Case& c : kCases)
    for (Variant v : {kTable, kScalar, kGeneric}) {
      if (v != kTable && !c.twins) continue;
      const std::string name = std::string(c.name) + (v == kScalar ? "/scalar" : v == kGeneric ? "/generic" : "");
      benchmark::RegisterBenchmark(("tnc/out_of_cache/" + name).c_str(),
                                   [&c, v](benchmark::State& s) { run_case(s, c, false, v); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("tnc/in_cache/" + name).c_str(),
                                   [&c, v](benchmark::State& s) { run_case(s, c, true, v); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();

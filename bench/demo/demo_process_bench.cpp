// tav_demo against tificc, each run as a whole process on the same 8-bit RGB TIFF (the flower
// photograph with its embedded profile, LZW compressed) to default_cmyk.icc, perceptual with
// black point compensation and high-resolution precalculation.  Every iteration runs both, one
// after the other, so they meet the same machine; the counters give each one's mean time and
// their ratio.  Before timing, the two outputs are compared pixel for pixel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demo_driver.h"
#include "image_io.h"

extern char** environ;

namespace {

constexpr const char* kPhoto = "/usr/share/libjxl-testdata/jxl/flower/flower.png";

struct Files {
  std::string dir, tiff, icc, ours, theirs;
  std::vector<std::string> demo_args, tificc_args;
  bool ok = false;

  Files() {
    char tmpl[] = "/tmp/tav_demo_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    tiff = dir + "/flower.tif";
    icc = dir + "/flower.icc";
    ours = dir + "/tav_demo.tif";
    theirs = dir + "/tificc.tif";
    const image_data img = read_image(kPhoto);
    if (!img.error.empty() || img.channels != 3 || img.icc_profile.empty()) return;
    std::ofstream(icc, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.icc_profile.data()), std::streamsize(img.icc_profile.size()));
    std::string error;
    const bool written = write_tiff(tiff, img, &error);
    demo_args = {TAV_DEMO_PROGRAM, "--engine", TAV_TEST_ENGINE_BUNDLE, tiff, "-o", ours};
    tificc_args = {"tificc", "-t0", "-b", "-c2", "-i" + icc, std::string("-o") + kDemoCmykProfile, tiff, theirs};
    ok = written;
  }
  ~Files() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Runs a program to its end with its output thrown away; its time in seconds, or -1 when it
// could not start or did not succeed.
double run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Channel values where the two CMYK TIFFs differ, and the largest difference.
void compare(const Files& f) {
  const image_data a = read_cmyk_tiff(f.ours), b = read_cmyk_tiff(f.theirs);
  if (!a.error.empty() || !b.error.empty() || a.pixels.size() != b.pixels.size()) {
    std::fprintf(stderr, "demo bench: outputs not comparable (%s %s)\n", a.error.c_str(), b.error.c_str());
    return;
  }
  size_t differ = 0;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    differ += d != 0;
    worst = std::max(worst, d);
  }
  std::fprintf(stderr, "demo bench: tav_demo and tificc outputs differ in %zu of %zu values (largest %d)\n", differ,
               a.pixels.size(), worst);
}

void BM_TavDemoAgainstTificc(benchmark::State& state) {
  static Files f;
  if (!f.ok) {
    state.SkipWithError("could not write the input TIFF");
    return;
  }
  static const bool compared = [] {
    if (run(f.demo_args) < 0 || run(f.tificc_args) < 0) return false;
    compare(f);
    return true;
  }();
  if (!compared) {
    state.SkipWithError("tav_demo or tificc failed");
    return;
  }
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // Each program writes a new file: replacing an old one costs whatever the file system
    // charges for it (ext4 starts writing back a file renamed or truncated over another).
    std::remove(f.ours.c_str());
    std::remove(f.theirs.c_str());
    const double a = run(f.demo_args), b = run(f.tificc_args);
    if (a < 0 || b < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a + b);
  }
  const double n = double(state.iterations());
  state.counters["tav_demo_ms"] = ours / n * 1e3;
  state.counters["tificc_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_TavDemoAgainstTificc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

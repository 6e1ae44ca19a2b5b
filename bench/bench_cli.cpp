// SPDX-License-Identifier: Apache-2.0
// tavolux-cli as a user or a script meets it: whole processes, start-up and model loading
// included, each beside what libvips' own command does for the same files in the same run.
//  1. One small photo (about 0.2 megapixels), --dry-run --formats all: seconds, cold (empty
//     model cache folder) and warm (median), beside `vips thumbnail` of the same file
//     (bar: warm at most 0.5 s).
//  2. Five 24-megapixel JPEGs, --dry-run --formats all, one run with --jobs 1 and one with
//     --jobs 2, against five `vips thumbnail FILE OUT 1080 --height 1080 --crop attention`
//     runs (bar: at most 1.5 times).
//  3. The whole job on one 24-megapixel JPEG, eleven formats written, against eleven
//     `vips smartcrop FILE OUT W H --interesting attention` runs at the same full-resolution
//     sizes (bar: at most 0.25 times), and the program's peak memory (bar: below 3 times the
//     decoded image plus 100 MB).
//  4. Twenty development photos with --jobs 4 and with the default jobs: the time, and the peak
//     memory of the main process and its workers added up.
// The photos are made once in a temporary folder by enlarging photos of the shared test data
// (skipped when that is absent). The program runs with private user folders. The machine may
// be shared: compare the ratios, which are measured side by side.
//   bench_cli [runs] [path/to/tavolux-cli]
#include "BenchSupport.h"
#include "kits/image/QVImage.h"
#include "kits/image/QVImageHelper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vips/vips8>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Run {
  int status = -1;
  double seconds = 0;
  long peakKb = 0; // the child's peak resident memory
  // With a watched tree: every process's peak added up, the child's own, and how many there were.
  long treePeakKb = 0, ownPeakKb = 0;
  int processes = 0;
};

// A process's peak resident memory so far (VmHWM), in kB; 0 when it is gone.
long highWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return 0;
}

// The process's children, of all its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child)
      out.push_back(child);
  }
  return out;
}

// Runs a program with its arguments (no shell), output discarded. With watchTree, the peaks of
// the program and of every process under it are read every 10 ms while it runs (a process's
// last few milliseconds may be missed) and added up.
Run run(const std::vector<std::string> &args, bool watchTree = false) {
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (std::string &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const double t0 = bench::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return r;
  int status = 0;
  struct rusage usage {};
  std::map<pid_t, long> peaks;
  while (watchTree && wait4(pid, &status, WNOHANG, &usage) == 0) {
    std::vector<pid_t> tree = {pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (const long kb = highWaterKb(tree[i]))
        peaks[tree[i]] = std::max(peaks[tree[i]], kb);
      for (pid_t child : childrenOf(tree[i]))
        tree.push_back(child);
    }
    ::usleep(10000);
  }
  if (!watchTree)
    wait4(pid, &status, 0, &usage);
  r.seconds = bench::now() - t0;
  for (const auto &[p, kb] : peaks)
    r.treePeakKb += kb;
  r.ownPeakKb = std::max<long>(peaks.count(pid) ? peaks[pid] : 0, 0);
  r.processes = int(peaks.size());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakKb = usage.ru_maxrss;
  return r;
}

// A JPEG of about `megapixels` from a shared test photo, enlarged with Lanczos.
fs::path makePhoto(const fs::path &source, const fs::path &out, double megapixels) {
  if (fs::exists(out))
    return out;
  vips::VImage img = vips::VImage::new_from_file(source.c_str()).autorot();
  if (img.bands() > 3)
    img = img.extract_band(0, vips::VImage::option()->set("n", 3));
  const double scale = std::sqrt(megapixels * 1e6 / (double(img.width()) * img.height()));
  img = img.resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
  img.jpegsave(out.c_str(), vips::VImage::option()->set("Q", 90));
  return out;
}

// The full-resolution crop sizes of the eleven built-in ratios on an image.
std::vector<std::pair<int, int>> cropSizes(int width, int height) {
  const double ratios[] = {1.0,       16.0 / 9.0, 0.5625,   1.5,        4.0 / 3.0, 2.0 / 3.0,
                           8.0 / 9.0, 2.35,       1.618034, 16.0 / 9.0, 1.0};
  std::vector<std::pair<int, int>> sizes;
  for (double r : ratios) {
    const QSizeF s = QVImageHelper::getCroppingSize(QRectF(0, 0, width, height), r, 1.0);
    sizes.emplace_back(int(std::lround(s.width())), int(std::lround(s.height())));
  }
  return sizes;
}

void warnIfFailed(const Run &r, const char *what) {
  if (r.status != 0)
    std::printf("  warning: %s exited with %d\n", what, r.status);
}

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string cli = argc > 2 ? argv[2] : TAVOLUX_CLI_PATH;
  const fs::path shared = TAVOLUX_SHARED_TESTDATA;
  const char *sourceNames[] = {"group_voc2008_002506.jpg", "couple_voc2008_001009.jpg",
                               "scene_seascape_9mp.jpg", "exif8_waterfall_person.jpg",
                               "pet_siamese_17.jpg"};
  for (const char *name : sourceNames)
    if (!fs::exists(shared / name)) {
      std::printf("bench_cli: skipped, %s not found in %s\n", name, shared.c_str());
      return 0;
    }
  if (run({"vips", "--version"}).status != 0) {
    std::printf("bench_cli: skipped, the vips command is not installed\n");
    return 0;
  }
  if (!QVImage::startLibrary())
    return 1;

  const fs::path work = fs::temp_directory_path() / "tavolux-bench-cli";
  // Private user folders: the program reads its list, settings and selection from here, and
  // keeps its model cache here.
  bench::usePrivateHome(work / "home");

  std::printf("bench_cli: making five 24-megapixel photos...\n");
  fs::create_directories(work / "in24");
  std::vector<fs::path> big;
  for (const char *name : sourceNames)
    big.push_back(makePhoto(shared / name,
                            work / "in24" / (fs::path(name).stem().string() + "_24mp.jpg"), 24));
  const fs::path small = shared / "group_voc2008_002506.jpg"; // 500 x 375, five faces
  const fs::path scratch = work / "scratch";
  fs::create_directories(scratch);

  // --- 1. One small photo ---
  fs::remove_all(work / "home/cache");
  fs::create_directories(work / "home/cache");
  // The face model as after its first download; the faster forms of the classical ones not yet
  // made.
  if (!bench::installFaceModelCopy(work / "home/cache"))
    std::printf("bench_cli: the face model is missing; the classical face detectors run\n");
  const Run cold = run({cli, "--quiet", "--dry-run", "--formats", "all", small.string()});
  warnIfFailed(cold, "tavolux-cli (cold)");
  std::vector<double> warm, thumb;
  for (int i = 0; i < runs; ++i) {
    const Run w = run({cli, "--quiet", "--dry-run", "--formats", "all", small.string()});
    warnIfFailed(w, "tavolux-cli");
    warm.push_back(w.seconds);
    thumb.push_back(run({"vips", "thumbnail", small.string(), (scratch / "t.jpg").string(), "1080",
                         "--height", "1080", "--crop", "attention"})
                        .seconds);
  }
  std::printf("\n1. one %s photo (%.2f MP), tavolux-cli --dry-run --formats all, whole process\n",
              small.filename().c_str(), 500.0 * 375 / 1e6);
  std::printf("   cold (empty model cache folder): %.3f s\n", cold.seconds);
  std::printf("   warm: median %.3f s over %d runs (bar: <= 0.5 s)\n", bench::median(warm), runs);
  std::printf("   vips thumbnail of the same file, 1080 --crop attention: median %.3f s; "
              "ratio ours / vips %.2f\n",
              bench::median(thumb), bench::median(warm) / bench::median(thumb));

  // --- 2. Five 24-megapixel photos, analysis only ---
  std::vector<std::string> dry = {cli, "--quiet", "--dry-run", "--formats", "all", "--jobs", "1"};
  for (const fs::path &p : big)
    dry.push_back(p.string());
  std::vector<double> jobs1, jobs2, thumbs;
  for (int i = 0; i < runs; ++i) {
    dry[6] = "1";
    const Run a = run(dry);
    warnIfFailed(a, "tavolux-cli --jobs 1");
    jobs1.push_back(a.seconds);
    dry[6] = "2";
    const Run b = run(dry);
    warnIfFailed(b, "tavolux-cli --jobs 2");
    jobs2.push_back(b.seconds);
    const double t0 = bench::now();
    for (const fs::path &p : big)
      run({"vips", "thumbnail", p.string(), (scratch / "t.jpg").string(), "1080", "--height",
           "1080", "--crop", "attention"});
    thumbs.push_back(bench::now() - t0);
  }
  std::printf("\n2. five 24-megapixel JPEGs, tavolux-cli --dry-run --formats all, whole process "
              "(median of %d)\n",
              runs);
  std::printf("   --jobs 1: %.3f s, --jobs 2: %.3f s (speed-up %.2f)\n", bench::median(jobs1),
              bench::median(jobs2), bench::median(jobs1) / bench::median(jobs2));
  std::printf("   five vips thumbnail FILE OUT 1080 --height 1080 --crop attention: %.3f s\n",
              bench::median(thumbs));
  std::printf("   ratio ours / vips: --jobs 1 %.2f, --jobs 2 %.2f (bar: <= 1.5)\n",
              bench::median(jobs1) / bench::median(thumbs),
              bench::median(jobs2) / bench::median(thumbs));
  std::printf("   the small photo of 1. against one such thumbnail of a 24-megapixel photo: ratio "
              "%.2f\n",
              bench::median(warm) / (bench::median(thumbs) / double(big.size())));

  // --- 3. The whole job on one 24-megapixel photo ---
  const fs::path photo = big.front();
  const vips::VImage header = vips::VImage::new_from_file(photo.c_str());
  const double decodedMb = double(header.width()) * header.height() * header.bands() / 1e6;
  std::vector<double> ours, smart;
  long peakKb = 0;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(work / "out");
    const Run r = run({cli, "--quiet", "--formats", "all", "--overwrite", "--out",
                       (work / "out").string(), photo.string()});
    warnIfFailed(r, "tavolux-cli (whole job)");
    ours.push_back(r.seconds);
    peakKb = std::max(peakKb, r.peakKb);
    const double t0 = bench::now();
    int k = 0;
    for (const auto &[w, h] : cropSizes(header.width(), header.height())) {
      std::string name = "s";
      name += std::to_string(++k);
      const fs::path out = scratch / (name + ".jpg");
      run({"vips", "smartcrop", photo.string(), out.string(), std::to_string(w), std::to_string(h),
           "--interesting", "attention"});
    }
    smart.push_back(bench::now() - t0);
  }
  const double peakMb = peakKb / 1024.0;
  const double memoryBar = 3 * decodedMb + 100;
  std::printf("\n3. whole job, one %d x %d JPEG, eleven formats written (median of %d)\n",
              header.width(), header.height(), runs);
  std::printf("   tavolux-cli --formats all --out DIR: %.3f s\n", bench::median(ours));
  std::printf("   eleven vips smartcrop --interesting attention at the same sizes: %.3f s\n",
              bench::median(smart));
  std::printf("   ratio ours / vips: %.2f (bar: <= 0.25)\n",
              bench::median(ours) / bench::median(smart));
  std::printf("   peak memory: %.0f MB; decoded image %.0f MB; bar 3 x decoded + 100 MB = "
              "%.0f MB (%s)\n",
              peakMb, decodedMb, memoryBar, peakMb < memoryBar ? "met" : "NOT met");

  // --- 4. A folder with worker processes ---
  std::vector<std::string> folder;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(shared / "dev", ec))
    if (entry.path().extension() == ".jpg")
      folder.push_back(entry.path().string());
  std::sort(folder.begin(), folder.end());
  if (folder.size() > 20)
    folder.resize(20);
  if (folder.empty()) {
    std::printf("\n4. skipped: no photos in %s\n", (shared / "dev").c_str());
    return 0;
  }
  std::printf("\n4. %zu development photos, tavolux-cli --dry-run --formats all: peak memory of "
              "every process added up (the highest of %d runs)\n",
              folder.size(), runs);
  for (const char *jobs : {"4", "default"}) {
    std::vector<std::string> args = {cli, "--quiet", "--dry-run", "--formats", "all"};
    if (std::string(jobs) != "default")
      args.insert(args.end(), {"--jobs", jobs});
    args.insert(args.end(), folder.begin(), folder.end());
    std::vector<double> times;
    Run worst;
    for (int i = 0; i < runs; ++i) {
      const Run r = run(args, true);
      warnIfFailed(r, "tavolux-cli (folder)");
      times.push_back(r.seconds);
      if (r.treePeakKb > worst.treePeakKb)
        worst = r;
    }
    std::printf("   --jobs %s: median %.2f s; %d processes, %.0f MB added up (the main one "
                "%.0f MB)\n",
                jobs, bench::median(times), worst.processes, worst.treePeakKb / 1024.0,
                worst.ownPeakKb / 1024.0);
  }
  return 0;
}

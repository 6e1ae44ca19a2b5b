// tavolux-cli over a folder of 20 photos of 12 megapixels with the eleven built-in sizes:
//  - seconds per image with --jobs 1 and --jobs 2, and their ratio (bar: at least 1.7 on two
//    cores);
//  - against what a libvips user would script for the same job: one
//    `vips smartcrop FILE OUT W H --interesting attention` per photo and format, with the same
//    full-resolution crop sizes (bar: our whole job in at most half that time).
// The photos are made in a temporary folder by upscaling real ones of the shared test data;
// skipped when that is absent. The program runs with private user folders.
//   bench_cli [path/to/tavolux-cli]
#include "kits/image/QVImageHelper.h"
#include "kits/image/QVImageInternal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 20;
constexpr double kMegapixels = 12.0;

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs a program with its arguments (no shell) and returns its exit status.
int run(const std::vector<std::string> &args, bool silence) {
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (std::string &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (silence) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 20 JPEGs of about 12 megapixels, upscaled from the shared test photos in turn.
std::vector<fs::path> makePhotos(const fs::path &shared, const fs::path &folder) {
  const std::vector<std::string> sources = {
      "scene_seascape_9mp.jpg",    "exif8_waterfall_person.jpg", "exif6_waterfall_landscape.jpg",
      "portrait_grace_hopper.jpg", "scene_rocket_landscape.jpg", "exif6_street_lamp_canon.jpg",
      "portrait_astronaut.png",    "object_coffee_cup.png"};
  std::vector<fs::path> usable;
  for (const std::string &s : sources)
    if (fs::exists(shared / s))
      usable.push_back(shared / s);
  std::vector<fs::path> photos;
  if (usable.empty())
    return photos;
  fs::create_directories(folder);
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path out = folder / ("photo_" + std::to_string(i + 1) + ".jpg");
    photos.push_back(out);
    if (fs::exists(out))
      continue;
    vips::VImage img =
        vips::VImage::new_from_file(usable[std::size_t(i) % usable.size()].c_str()).autorot();
    if (img.bands() > 3)
      img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    const double scale = std::sqrt(kMegapixels * 1e6 / (double(img.width()) * img.height()));
    img = img.resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    img.jpegsave(out.c_str(), vips::VImage::option()->set("Q", 90));
  }
  return photos;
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

double timeCli(const std::string &cli, const fs::path &in, const fs::path &out, int jobs) {
  fs::remove_all(out);
  const double t0 = now();
  const int status = run({cli, "--quiet", "--formats", "all", "--jobs", std::to_string(jobs),
                          "--out", out.string(), in.string()},
                         true);
  const double t = now() - t0;
  if (status != 0)
    std::printf("  warning: tavolux-cli --jobs %d exited with %d\n", jobs, status);
  return t;
}

} // namespace

int main(int argc, char **argv) {
  const fs::path shared = TAVOLUX_SHARED_TESTDATA;
  if (!fs::is_directory(shared)) {
    std::printf("bench_cli: skipped, no shared test data at %s\n", shared.c_str());
    return 0;
  }
  const std::string cli = argc > 1 ? argv[1] : TAVOLUX_CLI_PATH;
  if (!qvimage::ensureVips())
    return 1;

  const fs::path work = fs::temp_directory_path() / "tavolux-bench-cli";
  // Private user folders: the program reads its list, settings and selection from here.
  for (const char *sub : {"home", "home/config", "home/data"})
    fs::create_directories(work / sub);
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "home/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "home/data").c_str(), 1);

  std::printf("bench_cli: making %d photos of %.0f megapixels...\n", kPhotos, kMegapixels);
  const std::vector<fs::path> photos = makePhotos(shared, work / "in");
  if (photos.empty()) {
    std::printf("bench_cli: skipped, no usable photo in %s\n", shared.c_str());
    return 0;
  }

  // A first short run loads the program and its models into the page cache for both.
  run({cli, "--quiet", "--formats", "sqr", "--jobs", "1", "--out", (work / "warm").string(),
       photos.front().string()},
      true);

  const double t1 = timeCli(cli, work / "in", work / "out1", 1);
  const double t2 = timeCli(cli, work / "in", work / "out2", 2);

  const fs::path vipsOut = work / "vips";
  fs::remove_all(vipsOut);
  fs::create_directories(vipsOut);
  const double v0 = now();
  int vipsFailures = 0;
  for (const fs::path &photo : photos) {
    const vips::VImage header = vips::VImage::new_from_file(photo.c_str());
    int k = 0;
    for (const auto &[w, h] : cropSizes(header.width(), header.height())) {
      const fs::path out = vipsOut / (photo.stem().string() + "_" + std::to_string(++k) + ".jpg");
      if (run({"vips", "smartcrop", photo.string(), out.string(), std::to_string(w),
               std::to_string(h), "--interesting", "attention"},
              true) != 0)
        ++vipsFailures;
    }
  }
  const double tv = now() - v0;

  const double n = double(photos.size());
  std::printf("photos: %d of %.0f MP, 11 built-in sizes each\n", kPhotos, kMegapixels);
  std::printf("tavolux-cli --jobs 1: %.2f s per image (%.1f s in all)\n", t1 / n, t1);
  std::printf("tavolux-cli --jobs 2: %.2f s per image (%.1f s in all)\n", t2 / n, t2);
  std::printf("speed-up --jobs 2 over --jobs 1: %.2f (bar: >= 1.7)\n", t1 / t2);
  std::printf("vips smartcrop --interesting attention, once per format: %.2f s per image "
              "(%.1f s in all%s)\n",
              tv / n, tv, vipsFailures ? ", with failures" : "");
  std::printf("ours (--jobs 2) / libvips script: %.2f (bar: <= 0.5)\n", t2 / tv);
  std::printf("ours (--jobs 1) / libvips script: %.2f\n", t1 / tv);
  return 0;
}

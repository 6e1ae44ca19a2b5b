// SPDX-License-Identifier: Apache-2.0
// Imaging and export figures for a 24-megapixel JPEG, each against plain libvips:
//  - open + analysis copy (1024 px) against a libvips thumbnail of the same file;
//  - the eleven built-in crops exported as JPEG through FCTarget::cropAndSaveImage against
//    one libvips decode followed by the same eleven crop + resize + JPEG saves;
//  - peak resident memory of that export (each export runs in a child process of its own);
//  - time and size of a 16-megapixel crop written as TIFF (none, LZW, deflate) and PNG.
// The photo is made by upscaling a real one of the shared test data; skipped when absent.
#include "BenchSupport.h"
#include "kits/common/QVTrace.h"
#include "kits/image/QVImage.h"
#include "kits/image/QVImageHelper.h"
#include "kits/image/QVImageLoader.h"
#include "model/FCSettings.h"
#include "model/FCTarget.h"
#include "model/QVTargetSizeList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vips/vips8>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// One baseline export: the rectangle to cut, in whole image pixels, and the size to write. When
// outW and outH equal the crop's size, the baseline saves without resizing.
struct Job {
  QRect crop;
  int outW, outH;
};

// The crops and output sizes of the built-in sizes, from the header alone.
std::vector<Job> jobsFor(const QVImagePtr &image) {
  std::vector<Job> jobs;
  for (const QVTargetSizePtr &size : QVTargetSizeList::defaultList()) {
    // Built with the same arguments as the targets of the "ours" export, so that both sides of the
    // comparison cut the same crops.
    FCTarget target(image, size, FCSettings::current().analysis->weights, {});
    const QRectF r = target.getFinalCropRect();
    // The size is rounded first and the position then clamped against it, because rounding both
    // can push the rectangle one pixel past the edge, where extract_area fails. On an image 6000
    // wide, x 2000.5 and width 3999.5 round to 2001 and 4000; the clamp brings x back to 2000.
    const int w = int(std::lround(r.width())), h = int(std::lround(r.height()));
    const int x = std::clamp(int(std::lround(r.x())), 0, image->width() - w);
    const int y = std::clamp(int(std::lround(r.y())), 0, image->height() - h);
    // The output scale. It starts at 1 and is only ever lowered, so a crop is never enlarged; when
    // both a height and a width bound apply, the tighter one wins. A 4000 x 3000 crop bounded to a
    // height of 1080 gets 0.36 and is written as 1440 x 1080.
    double e = 1.0;
    // The smaller of the two limits when both are set, the one that is set otherwise, and empty
    // when neither is, which leaves e alone.
    auto bound = [](std::optional<int> a, std::optional<int> b) -> std::optional<int> {
      if (a && b)
        return std::min(*a, *b);
      return a ? a : b;
    };
    if (auto H = bound(size->height, size->maxHeight))
      e = std::min(e, double(*H) / r.height());
    if (auto W = bound(size->width, size->maxWidth))
      e = std::min(e, double(*W) / r.width());
    jobs.push_back({QRect(x, y, w, h), e < 1 ? int(r.width() * e + 0.5) : w,
                    e < 1 ? int(r.height() * e + 0.5) : h});
  }
  return jobs;
}

// Child: one export, prints its seconds.
int runChild(const std::string &mode, const fs::path &file, const fs::path &out) {
  qvSetTraceSink(QVTraceSink::none);
  fs::create_directories(out);
  // A refusal is a result to report here, not a failure: it exits with 0, because spawn() keeps
  // the time only of a child that did.
  if (mode == "huge") {
    // What a run does with one file: open, decode, the analysis copy, the eleven exports; or
    // the refusal, with its reason.
    const double t0 = bench::now();
    QVImageProblem why;
    const QVImagePtr image = QVImage::open(file, true, &why);
    // An image can open and still fail to decode; the reason then comes from the image instead of
    // from open().
    if (image && !image->decode())
      why = image->problem();
    if (why) {
      std::printf("%.6f refused: %s\n", bench::now() - t0, why.reason.c_str());
      return 0;
    }
    if (image->reducedCopy(1024).empty()) {
      std::printf("%.6f refused: no analysis copy\n", bench::now() - t0);
      return 0;
    }
    // A crop that cannot be written just lowers this count, whereas the "ours" mode gives up at
    // the first one.
    int written = 0;
    for (const QVTargetSizePtr &size : QVTargetSizeList::defaultList()) {
      FCTarget target(image, size, FCSettings::current().analysis->weights, {});
      if (target.cropAndSaveImage(FCSettings::current(), out, "bench").path)
        ++written;
    }
    std::printf("%.6f processed: %d crops written\n", bench::now() - t0, written);
    return 0;
  }
  if (mode == "ours") {
    // The clock covers opening, decoding, planning and saving. The non-zero exits below leave
    // ChildResult::seconds negative, which stops the benchmark in main.
    const double t0 = bench::now();
    const QVImagePtr image = QVImage::open(file);
    if (!image)
      return 2;
    for (const QVTargetSizePtr &size : QVTargetSizeList::defaultList()) {
      FCTarget target(image, size, FCSettings::current().analysis->weights, {});
      if (!target.cropAndSaveImage(FCSettings::current(), out, "bench").path)
        return 3;
    }
    std::printf("%.6f\n", bench::now() - t0);
    return 0;
  }
  // Planned before the clock starts, so the baseline is timed for the decode, the cuts, the
  // resizes and the saves alone.
  const std::vector<Job> jobs = jobsFor(QVImage::open(file));
  // From a fraction to libvips' Q scale. Rounded, since a plain cast could lose one: 0.29 * 100 is
  // slightly below 29 in floating point.
  const int quality = int(std::lround(FCSettings::current().export_->jpegQuality * 100));
  const double t0 = bench::now();
  // Sequential access can only be read from top to bottom, while the crops overlap and start
  // anywhere. copy_memory() decodes the whole image once into memory, from which each crop is then
  // cut.
  const VImage full =
      VImage::jpegload(file.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
          .copy_memory();
  int i = 0;
  for (const Job &job : jobs) {
    VImage img = full.extract_area(job.crop.x(), job.crop.y(), job.crop.width(), job.crop.height());
    // Each axis has its own scale, because outW and outH were rounded separately; one common
    // factor could miss one of them by a pixel.
    if (job.outW != job.crop.width() || job.outH != job.crop.height())
      img = img.resize(double(job.outW) / job.crop.width(),
                       VImage::option()->set("vscale", double(job.outH) / job.crop.height()));
    img.jpegsave((out / ("baseline_" + std::to_string(i++) + ".jpg")).c_str(),
                 VImage::option()->set("Q", quality));
  }
  std::printf("%.6f\n", bench::now() - t0);
  return 0;
}

struct ChildResult {
  // Stays negative unless the child exits with 0.
  double seconds = -1;
  long maxRssKb = 0;
  std::string text; // what the child printed
};

// Runs this program again as `--child mode file out` and collects its printed line, time and peak
// memory. A new process starts without pixels or caches left by an earlier run, and wait4 gives
// the usage of this one child, where getrusage would give the largest of all children so far.
ChildResult spawn(const char *self, const std::string &mode, const fs::path &file,
                  const fs::path &out) {
  int pipefd[2];
  if (::pipe(pipefd) != 0)
    return {};
  const pid_t pid = ::fork();
  // Only the calling thread exists after fork, so the child makes plain system calls until execl
  // replaces it. If that fails, _exit leaves without flushing stdio buffers copied from the
  // parent, and 127 marks the run as failed.
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::execl(self, self, "--child", mode.c_str(), file.c_str(), out.c_str(), (char *)nullptr);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // Keeps up to 1023 bytes, the last byte staying zero as the terminator. End of file arrives only
  // once every write end is closed, hence the close just above. Reading comes before wait4, so the
  // child cannot block on a full pipe while the parent waits for it.
  char buf[1024] = {};
  ssize_t n = 0, got = 0;
  while ((n = ::read(pipefd[0], buf + got, sizeof buf - 1 - std::size_t(got))) > 0)
    got += n;
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildResult r;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    r.seconds = std::atof(buf);
  r.text = buf;
  // Splits the time from the message: "0.812345 processed: 11 crops written" gives 0.812345
  // seconds, as atof stops at the space, and the text "processed: 11 crops written". Without a
  // space the text stays the bare number.
  if (const auto space = r.text.find(' '); space != std::string::npos)
    r.text = r.text.substr(space + 1);
  while (!r.text.empty() && r.text.back() == '\n')
    r.text.pop_back();
  r.maxRssKb = usage.ru_maxrss;
  return r;
}

void lossless(const fs::path &file, const fs::path &dir) {
  // Decoded into memory beforehand, so that the rows time the encoding and writing, not the JPEG
  // decode.
  const VImage full =
      VImage::jpegload(file.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
          .copy_memory();
  // The integer division rounds down, so the crop never exceeds 16 million pixels: a height of
  // 4260 gives a width of 3755. A smaller image is taken whole.
  const int w = std::min(full.width(), 16'000'000 / full.height());
  const VImage crop = full.extract_area(0, 0, w, full.height());
  std::printf("\nlossless writers, %d x %d crop (%.1f MP):\n", w, full.height(),
              w * double(full.height()) / 1e6);
  struct Row {
    const char *name;
    std::function<void(const char *)> save;
  } rows[] = {
      {"TIFF none   ",
       [&](const char *p) {
         crop.tiffsave(p, VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE));
       }},
      {"TIFF LZW    ",
       [&](const char *p) {
         crop.tiffsave(p, VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
       }},
      {"TIFF deflate",
       [&](const char *p) {
         crop.tiffsave(p,
                       VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
       }},
      {"PNG level 6 ", [&](const char *p) { crop.pngsave(p); }},
      {"JPEG Q85    ", [&](const char *p) { crop.jpegsave(p, VImage::option()->set("Q", 85)); }},
  };
  for (const auto &row : rows) {
    // One name serves every format, as each row calls its own saver and none is chosen by the
    // file's suffix.
    const fs::path p = dir / "lossless.out";
    const double t0 = bench::now();
    row.save(p.c_str());
    const double t = bench::now() - t0;
    std::printf("  %s %6.2f s  %7.1f MB\n", row.name, t, double(fs::file_size(p)) / 1e6);
    fs::remove(p);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Private settings: a benchmark never reads or writes the user's own.
  const fs::path home = fs::temp_directory_path() / ("tavolux-bench-" + std::to_string(::getpid()));
  // A child skips this because it inherits the variables its parent set. With its own process
  // number in the path it would make a second folder, which the parent does not remove.
  if (argc < 2 || std::strcmp(argv[1], "--child") != 0) {
    bench::usePrivateHome(home);
  }
  QVImage::startLibrary();
  // The five arguments match the execl call in spawn().
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
    return runChild(argv[2], argv[3], argv[4]);
  if (argc >= 3 && std::strcmp(argv[1], "--huge") == 0) {
    // bench_image --huge FILE...: images near or beyond the decode limit, each run in a fresh
    // process (open, decode, analysis copy, eleven exports), with time, peak memory and outcome.
    std::printf("decode memory limit %.1f MB\n", double(QVImage::decodeMemoryLimit()) / 1e6);
    for (int i = 2; i < argc; ++i) {
      const fs::path out = home / "huge";
      fs::remove_all(out);
      // A child that crashes or is killed shows as -1.00 s, usually with no text; a refused file
      // still shows its time and reason.
      const ChildResult r = spawn(argv[0], "huge", argv[i], out);
      std::printf("%s\n  %.2f s  peak RSS %.1f MB  %s\n", argv[i], r.seconds,
                  double(r.maxRssKb) / 1024.0, r.text.c_str());
      fs::remove_all(out);
    }
    fs::remove_all(home);
    return 0;
  }

  const fs::path photo = fs::path(TAVOLUX_SHARED_TESTDATA) / "scene_seascape_9mp.jpg";
  if (!fs::exists(photo)) {
    std::printf("bench_image: skipped (%s is absent)\n", photo.c_str());
    return 0;
  }
  const fs::path big = home / "bench_24mp.jpg";
  {
    // The scale applies to each side, hence the square root: a source of 9 megapixels needs about
    // 1.64. The folder written to already exists, since usePrivateHome() made its subfolders.
    const VImage src = VImage::jpegload(photo.c_str());
    const double scale = std::sqrt(24.2e6 / (double(src.width()) * src.height()));
    src.resize(scale).jpegsave(big.c_str(), VImage::option()->set("Q", 90));
  }
  const VImage header = VImage::jpegload(big.c_str());
  const double decodedMb = header.width() * double(header.height()) * header.bands() / 1e6;
  std::printf("source: %s, %d x %d (%.1f MP), decoded %.1f MB\n", big.filename().c_str(),
              header.width(), header.height(), header.width() * double(header.height()) / 1e6,
              decodedMb);

  // Open and analysis copy.
  std::vector<double> ours, plain, loader;
  // The three ways take turns within each round, so that a change in the machine's load affects
  // them alike; an odd count gives the median a true middle value.
  for (int i = 0; i < 7; ++i) {
    double t0 = bench::now();
    {
      // The session's path: the loader decodes the whole image, the copy comes from memory.
      std::promise<QVImagePtr> done;
      // The future turns the callback into a blocking wait. No event loop runs here, so the
      // callback has to come from within load() or from another thread, and `done` has to outlive
      // it.
      QVImageLoader::load(big, [&done](QVImagePtr image) { done.set_value(std::move(image)); });
      const QVImagePtr image = done.get_future().get();
      if (!image || image->reducedCopy(1024).empty())
        return 1;
      loader.push_back(bench::now() - t0);
    }
    t0 = bench::now();
    const QVImagePtr image = QVImage::open(big);
    const QVPixelBuffer copy = image ? image->reducedCopy(1024) : QVPixelBuffer();
    ours.push_back(bench::now() - t0);
    if (copy.empty())
      return 1;
    t0 = bench::now();
    // libvips computes lazily: without write_to_memory() hardly any pixel work would be timed. The
    // buffer it returns belongs to the caller and is released with g_free.
    VImage thumb = VImage::thumbnail(big.c_str(), 1024);
    size_t len = 0;
    g_free(thumb.write_to_memory(&len));
    plain.push_back(bench::now() - t0);
  }
  std::printf("\nopen + analysis copy (1024 px), median of 7:\n");
  std::printf("  QVImage::open + reducedCopy  %.3f s\n", bench::median(ours));
  std::printf("  libvips thumbnail            %.3f s\n", bench::median(plain));
  std::printf("  ratio                        %.2f\n", bench::median(ours) / bench::median(plain));
  std::printf("  loader (whole decode) + copy %.3f s (pixels then ready for every crop)\n",
              bench::median(loader));

  // Export of the eleven built-in sizes, each run in a fresh process.
  const char *self = "/proc/self/exe";
  std::vector<double> tOurs, tBase;
  long rssOurs = 0, rssBase = 0;
  for (int i = 0; i < 5; ++i) {
    const fs::path out = home / ("out" + std::to_string(i));
    // The path in self is resolved in the forked child, which is still this program, so the
    // restart does not depend on argv[0] or the working directory.
    const ChildResult a = spawn(self, "ours", big, out / "ours");
    const ChildResult b = spawn(self, "baseline", big, out / "baseline");
    if (a.seconds < 0 || b.seconds < 0) {
      std::printf("export child failed\n");
      return 1;
    }
    tOurs.push_back(a.seconds);
    tBase.push_back(b.seconds);
    // The highest peak is kept rather than the median, since a memory limit has to hold in every
    // run.
    rssOurs = std::max(rssOurs, a.maxRssKb);
    rssBase = std::max(rssBase, b.maxRssKb);
    fs::remove_all(out);
  }
  // One byte per sample is assumed: 24.2 megapixels in three bands are 72.6 MB decoded, which
  // gives a bar of 317.8 MB. The bars are printed for comparison and do not affect the exit code.
  const double bar = 3 * decodedMb + 100;
  std::printf("\nexport of the eleven built-in sizes as JPEG, median of 5 (fresh process each):\n");
  std::printf("  FCTarget::cropAndSaveImage   %.3f s   peak RSS %.1f MB\n", bench::median(tOurs),
              rssOurs / 1024.0);
  std::printf("  libvips decode + 11 saves    %.3f s   peak RSS %.1f MB\n", bench::median(tBase),
              rssBase / 1024.0);
  std::printf("  ratio                        %.2f (bar 1.15)\n",
              bench::median(tOurs) / bench::median(tBase));
  std::printf("  peak RSS / bar               %.1f MB / %.1f MB (3 x decoded + 100 MB)\n",
              rssOurs / 1024.0, bar);

  // Reads the enlarged photo and writes beside it, so the folder is removed only afterwards.
  lossless(big, home);
  fs::remove_all(home);
  return 0;
}

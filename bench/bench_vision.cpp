// SPDX-License-Identifier: Apache-2.0
// Speed of the content analysis on a 24-megapixel JPEG: getSemanticRects with every detector on
// (decode of the reduced copy included), each detector's share, the one-off model load, and the
// ratio to libvips' own attention thumbnail of the same file, measured in the same run.
//
//   bench_vision [runs]        (default 7 runs; the median is reported)
#include "BenchSupport.h"
#include "kits/common/QVAllocator.h"
#include "kits/image/QVImage.h"
#include "kits/vision/QVThreadBudget.h"
#include "kits/vision/QVVision.h"
#include "kits/vision/QVVisionDetectors.h"
#include "kits/vision/QVVisionModels.h"

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string shellQuoted(const fs::path &p) {
  std::string out = "'";
  for (char c : p.string())
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool run(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main(int argc, char **argv) {
  qvAllocator::restartTunedIfNeeded(argv); // as the programs do
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path shared = TAVOLUX_SHARED_TESTDATA;
  // A group photo, so that faces, eyes and lips are found and cost what they cost.
  const fs::path source = shared / "group_voc2008_002506.jpg";
  if (!fs::exists(source)) {
    std::printf("bench_vision: %s not found, skipped\n", source.c_str());
    return 0;
  }
  if (!run("vips --version")) {
    std::printf("bench_vision: the vips command is not installed, skipped\n");
    return 0;
  }
  QTemporaryDir tmp;
  const fs::path big = fs::path(tmp.path().toStdString()) / "photo24mp.jpg";
  const fs::path scratch = fs::path(tmp.path().toStdString()) / "big.v";
  const fs::path thumb = fs::path(tmp.path().toStdString()) / "thumb.jpg";
  // 500 x 375 enlarged 12 times and trimmed to 6000 x 4000 (24 megapixels), saved at a
  // camera's JPEG quality.
  if (!run("vips resize " + shellQuoted(source) + " " + shellQuoted(scratch) + " 12") ||
      !run("vips crop " + shellQuoted(scratch) + " " + shellQuoted(big.string() + "[Q=90]") +
           " 0 250 6000 4000")) {
    std::printf("bench_vision: could not make the test photo, skipped\n");
    return 1;
  }
  fs::remove(scratch);
  {
    const auto probe = QVImage::open(big);
    if (!probe) {
      std::printf("bench_vision: the test photo does not open\n");
      return 1;
    }
    std::printf("photo: %d x %d (%.1f MP), %.1f MB JPEG\n", probe->width(), probe->height(),
                probe->width() * double(probe->height()) / 1e6, fs::file_size(big) / 1e6);
  }

  // Every model loaded once from its own files (an empty cache folder), then again from the
  // faster forms kept in the cache folder: what the first and every later process pays.
  using qvvision::Models;
  // The learned model from the hub's cache, fetched as the command line would when missing.
  setenv("HF_HUB_CACHE", qvvision::ModelStore::hubCache().c_str(), 0); // not the scratch cache
  qvvision::ModelStore::obtain(*qvvision::ModelStore::spec("detr-resnet-50"), true);
  qvvision::ModelStore::obtain(*qvvision::ModelStore::spec("dinov2-small"), true);
  bench::useFaceModelCopy();
  const QTemporaryDir cacheDir;
  setenv("XDG_CACHE_HOME", cacheDir.path().toUtf8().constData(), 1);
  double loads[2] = {0, 0};
  for (double &load : loads) {
    Models::reset();
    const auto start = Clock::now();
    Models::loadAll();
    load = seconds(start);
    std::printf("\nmodel load, %s: %.3f s\n%s",
                &load == loads ? "parsed from the model files (first run)"
                               : "from the cache folder (later runs)",
                load, Models::loadReport().c_str());
  }
  std::printf("ratio cached / parsed: %.2f\nlearned object detector: %s\nlearned face "
              "detector: %s\n\n",
              loads[1] / loads[0], Models::status("detr-resnet-50").c_str(),
              Models::status("centerface").c_str());
  // The analyses below start like a process does: only what they use is loaded, by them.
  Models::reset();
  auto start = Clock::now();

  // Interleave ours and libvips' so both see the same machine load.
  std::vector<double> ours, vips, decode, fullDecode, scoring;
  std::vector<qvvision::Timings> parts;
  size_t regions = 0, faces = 0;
  for (int i = 0; i < runs; ++i) {
    // As the session hands it over: decoded at creation (the faces are scored from these
    // full-resolution pixels).
    start = Clock::now();
    const auto image = QVImage::open(big);
    image->decode();
    fullDecode.push_back(seconds(start));
    start = Clock::now();
    auto found = QVVision::getSemanticRects(*image, true, true, true);
    ours.push_back(seconds(start));
    for (auto &r : found)
      r.quality.reset();
    start = Clock::now();
    QVVision::scoreFaces(*image, found);
    scoring.push_back(seconds(start));
    regions = found.size();
    faces = std::count_if(found.begin(), found.end(),
                          [](const QVSemanticRect &r) { return r.kind == kFace; });

    start = Clock::now();
    run("vips thumbnail " + shellQuoted(big) + " " + shellQuoted(thumb) +
        " 1080 --height 1080 --crop attention");
    vips.push_back(seconds(start));

    // The same work split up, for each detector's share.
    start = Clock::now();
    const auto again = QVImage::open(big);
    const QVPixelBuffer proxy = again->reducedCopy(1024);
    decode.push_back(seconds(start));
    cv::Mat rgb(proxy.height, proxy.width, CV_8UC3, const_cast<std::uint8_t *>(proxy.data.data()));
    qvvision::Timings t;
    qvvision::analyse(rgb, true, true, true, &t);
    parts.push_back(t);
  }

  const double oursMedian = bench::median(ours), vipsMedian = bench::median(vips);
  std::printf("\nfull decode of the photo (the session does it when the image is opened): "
              "median %.3f s\n",
              bench::median(fullDecode));
  std::printf("getSemanticRects, everything on, reduced copy's decode and face scoring "
              "included: median %.3f s over %d runs (%zu regions, %zu faces; scoring the faces "
              "alone %.3f s)\n",
              oursMedian, runs, regions, faces, bench::median(scoring));
  std::printf("vips thumbnail FILE OUT 1080 --height 1080 --crop attention: median %.3f s "
              "(a process of its own, start-up included)\n",
              vipsMedian);
  std::printf("ratio ours / libvips: %.2f, with the full decode %.2f (bar: at most 1.00)\n\n",
              oursMedian / vipsMedian, (oursMedian + bench::median(fullDecode)) / vipsMedian);

  auto med = [&](double qvvision::Timings::*field) {
    std::vector<double> v;
    for (const auto &t : parts)
      v.push_back(t.*field);
    return bench::median(v);
  };
  const double dec = bench::median(decode);
  const double f = med(&qvvision::Timings::faces), p = med(&qvvision::Timings::profiles),
               l = med(&qvvision::Timings::landmarks), pe = med(&qvvision::Timings::pets),
               s = med(&qvvision::Timings::saliency), o = med(&qvvision::Timings::objects);
  const double sum = dec + f + p + l + pe + s + o;
  std::printf("work by part (median seconds of work, share of all work; detectors run on %d "
              "threads, so the work adds up to more than the wall time):\n",
              qvvision::threadBudget());
  const struct {
    const char *name;
    double value;
  } rows[] = {{"decode to 1024 px (shrink-on-load)", dec},
              {Models::faces() ? "faces, eyes, lips (CenterFace)" : "frontal faces (dlib HOG)", f},
              {"profile faces (cascade, both ways)", p},
              {"pets (cat-face cascades)", pe},
              {"attention and objects (saliency)", s},
              {"eyes and lips (68-point landmarks)", l},
              {"people, pets, things (DETR)", o}};
  for (const auto &row : rows)
    std::printf("  %-38s %.3f s  %4.1f %%\n", row.name, row.value, 100 * row.value / sum);

  // The head model runs only on photos with a cat or a dog, after the object detector: its time
  // on such a photo's 1024-pixel analysis copy, on every core and on one.
  if (const auto heads = Models::heads()) {
    const fs::path petPhoto = shared / "pet_english_setter_123.jpg";
    const cv::Mat bgr = cv::imread(petPhoto.string());
    cv::Mat rgb;
    if (!bgr.empty()) {
      const double s = 1024.0 / std::max(bgr.cols, bgr.rows);
      cv::resize(bgr, rgb, cv::Size(), s, s, cv::INTER_CUBIC);
      cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    }
    if (!rgb.empty()) {
      for (int threads : {qvvision::threadBudget(), 1}) {
        const int before = cv::getNumThreads();
        cv::setNumThreads(threads);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
          start = Clock::now();
          heads->attention(rgb);
          times.push_back(seconds(start));
        }
        cv::setNumThreads(before);
        std::printf("head model (DINOv2) on a %d x %d pet photo, %d thread%s: median %.3f s\n",
                    rgb.cols, rgb.rows, threads, threads == 1 ? "" : "s", bench::median(times));
      }
    }
  } else {
    std::printf("head model: %s\n", Models::status("dinov2-small").c_str());
  }
  return 0;
}

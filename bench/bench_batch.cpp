// SPDX-License-Identifier: Apache-2.0
// A batch as the window runs it (the intake's batch run on its own thread, with the look-ahead
// of the next file), without a window: six 24-megapixel JPEGs, each analysed and exported.
//  1. dry run (the crops planned, nothing written): seconds per file;
//  2. two sizes written per file (square and 16:9, full resolution): seconds per file.
// The models are loaded before the first batch, so that every batch measures the same work.
// The photos are made once in a temporary folder by enlarging a photo of the shared test data
// (skipped when that is absent).
//   bench_batch [runs]
#include "BenchSupport.h"
#include "kits/common/QVTrace.h"
#include "kits/image/QVImage.h"
#include "kits/image/QVImageHelper.h"
#include "kits/vision/QVVision.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Seconds for one batch of the files; negative when a file failed.
double batchSeconds(const std::vector<fs::path> &files, bool dryRun) {
  FCHeadlessHost host;
  FCIntake intake(&host);
  intake.dryRun = dryRun;
  bool failed = false;
  intake.onBatchFile = [&](const FCBatchFileReport &r) { failed = failed || !r.error.empty(); };
  const double t0 = bench::now();
  intake.runBatch(files);
  const double seconds = bench::now() - t0;
  QCoreApplication::processEvents();
  return failed ? -1 : seconds;
}

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  bench::usePrivateHome(root.constData());
  QCoreApplication app(argc, argv);
  qvSetTraceSink(QVTraceSink::none); // the figures only

  const char *sharedOverride = std::getenv("TAVOLUX_SHARED_TESTDATA");
  const fs::path shared = sharedOverride ? sharedOverride : TAVOLUX_SHARED_TESTDATA;
  const fs::path source = shared / "group_voc2008_002506.jpg";
  if (!fs::exists(source)) {
    std::printf("bench_batch: %s is absent, skipped\n", source.c_str());
    return 0;
  }
  QVVision::warmUp();
  const fs::path folder = fs::path(root.constData()) / "photos";
  fs::create_directories(folder);
  std::vector<fs::path> files;
  const QVImagePtr group = QVImage::open(source);
  const QVImagePtr big = group ? group->resize(6000, 4500) : nullptr;
  for (int i = 0; i < 6; ++i) {
    const fs::path p = folder / ("photo" + std::to_string(i) + ".jpg");
    if (!big || !QVImageHelper::saveToJpeg(big, 0.9, p)) {
      std::printf("bench_batch: cannot make the 24-megapixel photographs\n");
      return 1;
    }
    files.push_back(p);
  }
  QVTargetSizeList::load();
  FCSession::setSelectionForThisRun(
      std::vector<std::string>{"QVTargetSize.default.square", "QVTargetSize.default.16x9"});
  batchSeconds({files.front()}, true); // the models load here, not in a timed batch

  std::printf("bench_batch: six 6000 x 4500 JPEGs, the window's batch run (best of %d)\n", runs);
  double dry = 1e9, written = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double d = batchSeconds(files, true);
    const double w = batchSeconds(files, false);
    if (d < 0 || w < 0) {
      std::printf("bench_batch: a file of the batch failed\n");
      return 1;
    }
    dry = std::min(dry, d);
    written = std::min(written, w);
    fs::remove_all(folder / "TavoluxCrops");
  }
  std::printf("  dry run:            %6.3f s, %5.0f ms per file\n", dry, dry * 1000 / 6);
  std::printf("  two sizes written:  %6.3f s, %5.0f ms per file\n", written, written * 1000 / 6);
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Opening a 24-megapixel photograph in the main window's panels, offscreen: the time from the
// open (as the File menu or the file manager hands it over) to the first paint of the source
// panel with the current size's crop outlined on the analysed image. The open includes the
// intake's fixed half-second dispatch delay; the figure without it is printed too.
//  - cold, first run: no model loaded, empty model cache folder;
//  - cold: no model loaded, the model cache folder filled by an earlier run;
//  - warm: models loaded by an earlier open in this process (bar: at most 1.0 s).
//   bench_open [runs]
#include "BenchPanels.h"
#include "BenchSupport.h"
#include "kits/common/QVAllocator.h"
#include "kits/image/QVImage.h"
#include "kits/image/QVImageHelper.h"
#include "kits/vision/QVVisionModels.h"
#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVProgressVC.h"
#include "model/QVTargetSizeList.h"
#include "session/FCIntake.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"
#include "ui/views/FCImageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Milliseconds from the open until the source panel shows the analysed image with the crop
// outlined and has painted it; negative when that never happens.
double openToFirstCrop(FCSourceImageVC &panel, const fs::path &photo) {
  QImage frame(panel.size() * panel.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  QElapsedTimer t;
  t.start();
  panel.openFiles({photo});
  const bool shown = bench::waitFor(
      [&] {
        const FCSessionPtr session = FCSession::current();
        const bool analysed =
            session && session->sourceImageURL == photo && session->semanticRectList().has_value();
        return analysed && !QVProgressVC::shared() && panel.imgSourceImage->hasPixels() &&
               panel.imgRectImage->isVisible();
      },
      60000);
  if (!shown)
    return -1;
  panel.render(&frame);
  const double ms = t.nsecsElapsed() / 1e6;
  // What the open still does after the first paint (the preview's sharp copy, the reselection)
  // ends before the next open is timed: a user does not open photos a few milliseconds apart.
  bench::waitFor(
      [&] {
        const FCSessionPtr session = FCSession::current();
        return session &&
               !FCDisplayImage::cached(session->sourceImage, FCDisplayImage::kPreviewLongestSide)
                    .isNull();
      },
      10000);
  bench::waitFor([] { return false; }, int(FCIntake::kReselectDelay * 1000) + 100);
  return ms;
}

} // namespace

int main(int argc, char **argv) {
  qvAllocator::restartTunedIfNeeded(argv); // as the application does
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  bench::usePrivateHome(root.constData());
  bench::useFaceModelCopy(); // the window as after the face model's download
  QApplication app(argc, argv);

  const char *sharedOverride = std::getenv("TAVOLUX_SHARED_TESTDATA"); // another checkout's
  const fs::path shared = sharedOverride ? sharedOverride : TAVOLUX_SHARED_TESTDATA;
  const fs::path source = shared / "group_voc2008_002506.jpg";
  if (!fs::exists(source)) {
    std::printf("bench_open: %s is absent, skipped\n", source.c_str());
    return 0;
  }
  // Several 24-megapixel copies (a group photograph enlarged to 6000 x 4500), so that no open
  // finds the previous one's pixels.
  std::vector<fs::path> photos;
  const QVImagePtr group = QVImage::open(source);
  const QVImagePtr big = group ? group->resize(6000, 4500) : nullptr;
  for (int i = 0; i < runs + 2; ++i) {
    const fs::path p = fs::path(root.constData()) / ("photo" + std::to_string(i) + ".jpg");
    if (!big || !QVImageHelper::saveToJpeg(big, 0.9, p)) {
      std::printf("bench_open: cannot make the 24-megapixel photograph\n");
      return 1;
    }
    photos.push_back(p);
  }

  QVTargetSizeList::load();
  FCSession::select(QVTargetSizeList::list.front()->id); // a size chosen in an earlier session
  bench::Panels panels;
  FCSourceImageVC &panel = panels.source;

  const double delayMs = FCIntake::kDispatchDelay * 1000;
  auto report = [&](const char *what, double ms) {
    std::printf("  %-58s %7.0f ms (%.0f ms without the %.0f ms dispatch delay)\n", what, ms,
                ms - delayMs, delayMs);
  };
  std::printf("bench_open: 6000 x 4500 JPEG, open to the first painted crop outline\n");
  qvvision::Models::reset();
  report("cold, first run (no model loaded, empty cache folder):",
         openToFirstCrop(panel, photos[0]));
  qvvision::Models::reset();
  report("cold (no model loaded, cache folder filled):", openToFirstCrop(panel, photos[1]));
  std::vector<double> warm;
  for (int i = 0; i < runs; ++i)
    warm.push_back(openToFirstCrop(panel, photos[std::size_t(i) + 2]));
  char label[96];
  std::snprintf(label, sizeof label, "warm (models loaded), median of %d (bar: <= 1000 ms):", runs);
  report(label, bench::median(warm));
  return 0;
}

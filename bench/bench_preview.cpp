// SPDX-License-Identifier: Apache-2.0
// The main window's two image panels while the user drags the preview of a 24-megapixel
// photograph with eight faces, faces weighed by their quality: each frame delivers what pool
// threads handed back (as the event loop would), then one drag step on the preview, the
// visible-rectangle report that writes the target's centre and makes the source panel redraw
// its outlines, then a render of both whole panels offscreen. Prints the mean and
// 95th-percentile frame time at zoom 1 and 4; what getCropRect costs the main thread (the
// preview's tag refresh and every drag report call it) against scoring the eight faces, which
// every call used to do; and what showing the image costs the main thread from the display
// copy against handing the preview the full-resolution pixels.
// Run with QT_SCALE_FACTOR=2 for a HiDPI screen.
#include "BenchPanels.h"
#include "BenchSupport.h"
#include "kits/image/QVImage.h"
#include "kits/image/QVImageHelper.h"
#include "kits/vision/QVVision.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <vector>

namespace {

struct Stats {
  double mean = 0;
  double p95 = 0;
};

Stats stats(std::vector<double> ms) {
  Stats s;
  if (ms.empty())
    return s;
  s.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
  std::sort(ms.begin(), ms.end());
  s.p95 = ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.95))];
  return s;
}

void dragStep(QWidget *view, QPointF &pointer, const QPointF &step) {
  const QPointF next = pointer + step;
  QMouseEvent move(QEvent::MouseMove, next, view->mapToGlobal(next), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  pointer = next;
}

} // namespace

int main(int argc, char **argv) {
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The size list and the selection are read and written: never the user's own.
  QTemporaryDir home;
  bench::usePrivateHome(home.path().toStdString());
  QApplication app(argc, argv);
  const std::filesystem::path source =
      std::filesystem::path(TAVOLUX_SHARED_TESTDATA) / "scene_seascape_9mp.jpg";
  if (!std::filesystem::exists(source)) {
    std::printf("bench_preview: %s is absent, skipped\n", source.c_str());
    return 0;
  }
  // A 24-megapixel JPEG: the 9-megapixel seascape scaled up to 6000 x 4000, written once to a
  // temporary file and opened from there like a user's photograph.
  const std::filesystem::path jpeg =
      std::filesystem::temp_directory_path() / "tavolux-bench-preview-24mp.jpg";
  if (!std::filesystem::exists(jpeg)) {
    QVImagePtr seascape = QVImage::open(source);
    QVImagePtr big = seascape ? seascape->resize(6000, 4000) : nullptr;
    if (!big || !QVImageHelper::saveToJpeg(big, 0.9, jpeg)) {
      std::printf("bench_preview: cannot make the 24-megapixel photograph\n");
      return 1;
    }
  }
  QVImagePtr photo = QVImage::open(jpeg);
  if (!photo || !photo->decode()) {
    std::printf("bench_preview: cannot read %s\n", jpeg.c_str());
    return 1;
  }

  QVTargetSizeList::load();
  auto session = std::make_shared<FCSession>(jpeg);
  session->sourceImage = photo;
  FCSession::buildTargets(photo);
  FCSession::setCurrent(session);
  // Regions as an analysis of a group photograph gives them, so the outlines are all drawn:
  // eight faces with their eyes and lips, scored by the kit as the analysis scores them.
  auto groupRegions = [] {
    std::vector<QVSemanticRect> regions = {{QRectF(1500, 800, 2500, 2400), kAttention, 0.6f},
                                           {QRectF(900, 2000, 1200, 1400), kObject, 0.5f}};
    for (int i = 0; i < 8; ++i) {
      const double x = 400 + i * 680, y = 1000 + (i % 3) * 500, side = 300 + (i % 4) * 60;
      regions.push_back({QRectF(x, y, side, side * 1.15), kFace, 0.9f});
      regions.push_back(
          {QRectF(x + side * 0.2, y + side * 0.35, side * 0.6, side * 0.15), kEyes, 0.8f});
      regions.push_back(
          {QRectF(x + side * 0.3, y + side * 0.8, side * 0.4, side * 0.15), kLips, 0.8f});
    }
    return regions;
  };
  FCSession::analysisFunction() = [&](const QVImage &image, bool, bool, bool, bool) {
    std::vector<QVSemanticRect> regions = groupRegions();
    QVVision::scoreFaces(image, regions);
    return regions;
  };
  FCSettings::current().analysis->weights->weightFacesWithScore = true;
  session->runAnalysis(FCSettings::current(), {});
  const std::string id = FCSession::targetList().front()->targetSize->id;
  FCSession::select(id);

  bench::Panels panels;
  FCSourceImageVC &sourceVC = panels.source;
  FCCroppedImageVC &previewVC = panels.preview;
  QElapsedTimer mainThread;
  mainThread.start();
  sourceVC.showSourceImage();
  sourceVC.updateSourceImageRect();
  previewVC.showTarget(false);
  const double handOffMs = mainThread.nsecsElapsed() / 1e6;
  QElapsedTimer ready;
  ready.start();
  if (!bench::waitFor(
          [&] {
            return sourceVC.imgSourceImage->hasPixels() && previewVC.imgCroppedImage->hasImage();
          },
          30000)) {
    std::printf("bench_preview: the display copies never arrived\n");
    return 1;
  }
  const double readyMs = ready.nsecsElapsed() / 1e6;
  QVBoundedScrollView *view = previewVC.imgCroppedImage;
  const qreal dpr = previewVC.devicePixelRatioF();
  QImage previewFrame(previewVC.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  previewFrame.setDevicePixelRatio(dpr);
  QImage sourceFrame(sourceVC.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  sourceFrame.setDevicePixelRatio(dpr);
  const QSizeF full = view->imageSize();

  std::printf("bench_preview: 6000 x 4000 photograph, device pixel ratio %.1f, preview %d x %d, "
              "source panel %d x %d\n",
              dpr, previewVC.width(), previewVC.height(), sourceVC.width(), sourceVC.height());
  std::printf("  main thread to hand the image to both panels: %.1f ms; display copies ready "
              "after %.0f ms (made on pool threads)\n",
              handOffMs, readyMs);

  // The crop computation on the main thread, against what it paid before the analysis kept
  // each face's score: one score of every face per call.
  {
    const FCTargetPtr target = FCSession::targetList().front();
    const int calls = 2000;
    QElapsedTimer t;
    t.start();
    volatile double sink = 0; // keeps the calls from being optimised away
    for (int i = 0; i < calls; ++i)
      sink = sink + target->getCropRect().width();
    const double cropRectUs = t.nsecsElapsed() / 1e3 / calls;
    std::vector<double> scoring;
    for (int i = 0; i < 5; ++i) {
      std::vector<QVSemanticRect> fresh = groupRegions();
      t.restart();
      QVVision::scoreFaces(*photo, fresh);
      scoring.push_back(t.nsecsElapsed() / 1e6);
    }
    const double scoreMs = stats(scoring).mean;
    std::printf("  getCropRect with eight faces weighed by quality: %.1f us a call; scoring the "
                "eight faces (what each call paid before): %.1f ms; %.0f times faster\n",
                cropRectUs, scoreMs, scoreMs * 1e3 / cropRectUs);
  }

  const int frames = 200;
  for (float zoom : {1.0f, 4.0f, 1.0f}) {
    FCSession::targetList().front()->zoom = zoom;
    view->setZoom(zoom);
    // Warm-up frame: the view's reduced level for this zoom is made here.
    previewVC.render(&previewFrame);
    sourceVC.render(&sourceFrame);

    QPointF pointer = view->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, pointer, view->mapToGlobal(pointer), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    std::vector<double> frameMs, reportMs, previewMs, sourceMs;
    frameMs.reserve(frames);
    int plainCopies = 0;
    QElapsedTimer t;
    for (int i = 0; i < frames; ++i) {
      // Back and forth across the image, three points a frame.
      const QPointF step((i / 50) % 2 ? 3.0 : -3.0, (i / 25) % 2 ? 1.0 : -1.0);
      t.restart();
      // What the event loop does between two frames: work handed back by pool threads lands
      // (its paints are the renders below).
      QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
      dragStep(view, pointer, step);
      view->reportVisibleRect(); // what the poll does: writes the centre, redraws the outlines
      const double a = t.nsecsElapsed() / 1e6;
      previewVC.render(&previewFrame);
      const double b = t.nsecsElapsed() / 1e6;
      plainCopies += view->paintedFromScreenCopy() ? 1 : 0;
      sourceVC.render(&sourceFrame);
      const double c = t.nsecsElapsed() / 1e6;
      frameMs.push_back(c);
      reportMs.push_back(a);
      previewMs.push_back(b - a);
      sourceMs.push_back(c - b);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, pointer, view->mapToGlobal(pointer),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    const Stats ours = stats(frameMs);

    std::printf("  zoom %.0f: frame (drag + report + outlines + both panels) mean %.2f ms, "
                "p95 %.2f ms (bar: p95 < 8 ms)\n",
                double(zoom), ours.mean, ours.p95);
    std::printf("    parts, mean (p95): events + drag + report + outlines %.2f (%.2f) ms, preview "
                "render %.2f (%.2f) ms, source panel render %.2f (%.2f) ms; %d of %d previews "
                "copied from screen pixels, the rest scaled while those were made\n",
                stats(reportMs).mean, stats(reportMs).p95, stats(previewMs).mean,
                stats(previewMs).p95, stats(sourceMs).mean, stats(sourceMs).p95, plainCopies,
                frames);
  }

  // Baseline: the preview handed the full-resolution pixels instead of the display copy. The
  // main thread then pays for reducing them when the image is shown (and holds them).
  const QImage copy = FCDisplayImage::cached(photo, FCDisplayImage::kPreviewLongestSide);
  const QImage fullPixels = [&] {
    const QVPixelBuffer px = photo->rgbPixels();
    return QImage(px.data.data(), px.width, px.height, px.width * px.bands, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
  }();
  auto firstFrame = [&](const QImage &image) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      view->removeImage();
      QElapsedTimer t;
      t.start();
      view->loadImage(image, full);
      previewVC.render(&previewFrame);
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return stats(ms);
  };
  const Stats fromCopy = firstFrame(copy);
  const Stats fromFull = firstFrame(fullPixels);
  std::printf("  main thread to show the image and paint the first preview frame: from the "
              "%d x %d display copy %.1f ms, from the full-resolution pixels %.1f ms "
              "(ratio %.2f)\n",
              copy.width(), copy.height(), fromCopy.mean, fromFull.mean,
              fromFull.mean > 0 ? fromCopy.mean / fromFull.mean : 0.0);
  const auto c = FCSession::targetList().front()->customCenter;
  std::printf("  the target's centre after the drags: (%.0f, %.0f) in %0.f x %0.f pixels\n",
              c ? c->x() : -1.0, c ? c->y() : -1.0, full.width(), full.height());
  return 0;
}

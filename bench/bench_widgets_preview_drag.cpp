// SPDX-License-Identifier: Apache-2.0
// Dragging the preview of a 24-megapixel photograph: time per painted frame of the bounded
// scroll view (which paints from reduced copies), against painting the same visible part
// straight from the full-resolution pixels, at zoom 1, 3 and 10. Also what loading costs the
// main thread, and when the reduced copies (made on a pool thread) are ready.
#include "kits/widgets/QVBoundedScrollView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

QImage photo24() {
  // 6000 x 4000 with detail everywhere (gradients and rings), so no paint path can cheat.
  QImage img(6000, 4000, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int r = static_cast<int>(std::hypot(x - 3000, y - 2000)) & 0xff;
      line[x] = qRgb(x * 255 / 6000, y * 255 / 4000, r);
    }
  }
  return img;
}

struct Figures {
  double viewMs;
  double fullMs;
};

Figures measure(QVBoundedScrollView &view, const QImage &full, double zoom, int frames) {
  view.setZoom(zoom);
  QImage target(view.size(), QImage::Format_RGB32);
  const QSizeF image = view.imageSize();
  // A sweep across the image, as a drag would make.
  auto centerAt = [&](int i) {
    const double t = double(i) / frames;
    return QPointF(image.width() * (0.2 + 0.6 * t), image.height() * (0.3 + 0.4 * t));
  };
  view.render(&target); // the reduced copy for this zoom is made here, not in the timing
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < frames; ++i) {
    view.setCenter(centerAt(i));
    view.render(&target);
  }
  const double viewMs = timer.nsecsElapsed() / 1e6 / frames;

  // Baseline: the same visible part drawn from the full-resolution pixels each frame.
  timer.restart();
  for (int i = 0; i < frames; ++i) {
    view.setCenter(centerAt(i));
    const QRectF src = view.visibleImageRect();
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(view.viewportRect(), full, src);
  }
  const double fullMs = timer.nsecsElapsed() / 1e6 / frames;
  return {viewMs, fullMs};
}

} // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const QImage full = photo24();
  QVBoundedScrollView view;
  view.resize(900, 600);

  QElapsedTimer timer;
  timer.start();
  view.loadImage(full);
  view.setRatio(1.0);
  QImage target(view.size(), QImage::Format_RGB32);
  view.render(&target);
  const double firstMs = timer.nsecsElapsed() / 1e6;
  while (!view.displayCopiesReady())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double readyMs = timer.nsecsElapsed() / 1e6;

  std::printf("preview drag, 6000 x 4000 image, 900 x 600 view, square viewport\n");
  std::printf("loadImage + first frame on the main thread: %.1f ms\n", firstMs);
  std::printf("reduced copies ready (pool thread) after: %.1f ms\n", readyMs);
  std::printf("%6s %14s %22s %8s\n", "zoom", "view ms/frame", "full-res ms/frame", "ratio");
  for (double zoom : {1.0, 3.0, 10.0}) {
    const Figures f = measure(view, full, zoom, 40);
    std::printf("%6.1f %14.2f %22.2f %7.1fx\n", zoom, f.viewMs, f.fullMs, f.fullMs / f.viewMs);
  }
  return 0;
}

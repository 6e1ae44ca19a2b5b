// The main window's two image panels while the user drags the preview of a 24-megapixel
// photograph: each frame is one drag step on the preview, the visible-rectangle report that
// writes the target's centre and makes the source panel redraw its outlines, then a render of
// both panels offscreen. Prints the mean and 95th-percentile frame time at zoom 1 and 4, and
// the ratio against drawing the same frame's preview straight from the full-resolution pixels.
// Run with QT_SCALE_FACTOR=2 for a HiDPI screen.
#include "kits/image/QVImage.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"
#include "ui/FCDisplayImage.h"
#include "ui/FCSourceImageVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <vector>

namespace {

bool waitFor(const std::function<bool()> &pred, int ms) {
  QDeadlineTimer deadline(ms);
  while (!pred() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return pred();
}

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
  QMouseEvent move(QEvent::MouseMove, next, view->mapToGlobal(next), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  pointer = next;
}

} // namespace

int main(int argc, char **argv) {
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::filesystem::path source =
      std::filesystem::path(TAVOLUX_SHARED_TESTDATA) / "scene_seascape_9mp.jpg";
  if (!std::filesystem::exists(source)) {
    std::printf("bench_preview: %s is absent, skipped\n", source.c_str());
    return 0;
  }
  // A 24-megapixel photograph: the 9-megapixel seascape scaled up to 6000 x 4000.
  QVImagePtr photo = QVImage::open(source);
  if (photo)
    photo = photo->resize(6000, 4000);
  if (!photo || !photo->decode()) {
    std::printf("bench_preview: cannot make the 24-megapixel photograph\n");
    return 1;
  }

  QVTargetSizeList::load();
  auto session = std::make_shared<FCSession>(source);
  session->sourceImage = photo;
  FCSession::buildTargets(photo);
  FCSession::setCurrent(session);
  // Regions as an analysis of a photograph gives them, so the outlines are all drawn.
  FCSession::analysisFunction() = [](const QVImage &, bool, bool, bool) {
    return std::vector<QVSemanticRect>{{QRectF(2400, 1200, 700, 800), kFace, 0.9f},
                                       {QRectF(2500, 1450, 160, 60), kEyes, 0.8f},
                                       {QRectF(2550, 1750, 200, 80), kLips, 0.8f},
                                       {QRectF(1500, 800, 2500, 2400), kAttention, 0.6f},
                                       {QRectF(900, 2000, 1200, 1400), kObject, 0.5f}};
  };
  session->runAnalysis(FCSettings::current(), {});
  const std::string id = FCSession::targetList().front()->targetSize->id;
  FCSession::select(id);

  FCSourceImageVC sourceVC;
  sourceVC.resize(820, 700);
  sourceVC.show();
  FCCroppedImageVC previewVC;
  previewVC.resize(620, 620);
  previewVC.show();
  QElapsedTimer mainThread;
  mainThread.start();
  sourceVC.showSourceImage();
  sourceVC.updateSourceImageRect();
  previewVC.showTarget(false);
  const double handOffMs = mainThread.nsecsElapsed() / 1e6;
  QElapsedTimer ready;
  ready.start();
  if (!waitFor([&] {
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

  const int frames = 200;
  for (float zoom : {1.0f, 4.0f}) {
    FCSession::targetList().front()->zoom = zoom;
    view->setZoom(zoom);
    // Warm-up frame: the view's reduced level for this zoom is made here.
    previewVC.render(&previewFrame);
    sourceVC.render(&sourceFrame);

    QPointF pointer = view->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, pointer, view->mapToGlobal(pointer),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    std::vector<double> frameMs;
    frameMs.reserve(frames);
    QElapsedTimer t;
    for (int i = 0; i < frames; ++i) {
      // Back and forth across the image, three points a frame.
      const QPointF step((i / 50) % 2 ? 3.0 : -3.0, (i / 25) % 2 ? 1.0 : -1.0);
      t.restart();
      dragStep(view, pointer, step);
      view->reportVisibleRect(); // what the poll does: writes the centre, redraws the outlines
      previewVC.render(&previewFrame);
      sourceVC.render(&sourceFrame);
      frameMs.push_back(t.nsecsElapsed() / 1e6);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, pointer, view->mapToGlobal(pointer),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
    const Stats ours = stats(frameMs);

    // Baseline: the preview's visible part drawn from the full-resolution pixels each frame.
    static const QImage fullPixels = [&] {
      const QVPixelBuffer px = photo->rgbPixels();
      return QImage(px.data.data(), px.width, px.height, px.width * px.bands,
                    QImage::Format_RGB888)
          .convertToFormat(QImage::Format_RGB32);
    }();
    std::vector<double> baseMs;
    for (int i = 0; i < frames; ++i) {
      const QPointF step((i / 50) % 2 ? 3.0 : -3.0, (i / 25) % 2 ? 1.0 : -1.0);
      dragStep(view, pointer, step);
      t.restart();
      QPainter p(&previewFrame);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(view->viewportRect(), fullPixels, view->visibleImageRect());
      p.end();
      baseMs.push_back(t.nsecsElapsed() / 1e6);
    }
    const Stats base = stats(baseMs);
    std::printf("  zoom %.0f: frame (drag + report + outlines + both panels) mean %.2f ms, "
                "p95 %.2f ms (bar: p95 < 8 ms); preview from full-resolution pixels alone "
                "mean %.2f ms, p95 %.2f ms; ratio of p95 %.2f\n",
                double(zoom), ours.mean, ours.p95, base.mean, base.p95,
                base.p95 > 0 ? ours.p95 / base.p95 : 0.0);
  }
  const auto c = FCSession::targetList().front()->customCenter;
  std::printf("  the target's centre after the drags: (%.0f, %.0f) in %0.f x %0.f pixels\n",
              c ? c->x() : -1.0, c ? c->y() : -1.0, full.width(), full.height());
  return 0;
}

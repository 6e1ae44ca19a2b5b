// SPDX-License-Identifier: Apache-2.0
// Images of the application's resources (compiled into this library from resources/).
#include "kits/widgets/Draw.h"

#include <QFile>

// The resource lives in a static library: reference its initialiser so the linker keeps it.
static void initWidgetResources() {
  // Q_INIT_RESOURCE declares an external function, so it has to expand at global scope: inside a
  // namespace it would not link.
  Q_INIT_RESOURCE(tavolux);
}

namespace {
QString pathOf(const QString &name) {
  return QStringLiteral(":/images/") + name + ".png";
}

void ensureResources() {
  Draw::registerResources();
}
} // namespace

void Draw::registerResources() {
  // The static's initialiser runs once, on the first call, even when several threads arrive
  // together; the comma expression merely gives it a value to hold.
  static const bool done = (initWidgetResources(), true);
  (void)done;
}

QImage Draw::getImage(const QString &name, qreal devicePixelRatio) {
  ensureResources();
  if (devicePixelRatio > 1.0) {
    QImage hi(pathOf(name + "@2x"));
    if (!hi.isNull()) {
      // Every ratio above 1 takes this path, so a 1.25 screen also gets the image marked 2: 200
      // pixels paint as 100 logical units.
      hi.setDevicePixelRatio(2.0);
      return hi;
    }
  }
  return QImage(pathOf(name));
}

QByteArray Draw::getImageData(const QString &name) {
  ensureResources();
  QFile f(pathOf(name));
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return f.readAll();
}

QIcon Draw::applicationIcon() {
  ensureResources();
  QIcon icon;
  icon.addFile(pathOf("tavolux"), QSize(256, 256));
  icon.addFile(pathOf("tavolux@2x"), QSize(512, 512));
  return icon;
}

QString Draw::frameName(const QString &prefix, int index) {
  // Five is a minimum width: 7 gives "00007", while 123456 keeps its six digits.
  return prefix + QStringLiteral("%1").arg(index, 5, 10, QLatin1Char('0'));
}

std::vector<QImage> Draw::getFrames(const QString &prefix, qreal devicePixelRatio) {
  std::vector<QImage> frames;
  if (prefix.isEmpty())
    return frames;
  // A null image is the only end mark, so frames after a gap in the numbering are not reached.
  for (int i = 0;; ++i) {
    QImage img = getImage(frameName(prefix, i), devicePixelRatio);
    if (img.isNull())
      break;
    frames.push_back(std::move(img));
  }
  return frames;
}

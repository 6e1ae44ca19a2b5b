#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Draws the application's own images (drag-here animation, checkerboard, progress animation,
# about picture, icon) into resources/images with a small QPainter program, and writes
# resources/tavolux.qrc. Run once after changing a drawing; the PNGs are committed, so the
# build never needs this script.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

cat > "$work/draw.cpp" <<'EOF'
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <cstdio>

static QString outDir;

static void save(const QImage &img, const QString &name) {
  const QString path = outDir + "/" + name + ".png";
  if (!img.save(path, "PNG", 0))
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Draws at logical size `size`, scale 1 and 2, saving name.png and name@2x.png.
template <class F> static void both(const QString &name, QSize size, F draw) {
  for (int scale : {1, 2}) {
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    draw(p);
    p.end();
    save(img, scale == 1 ? name : name + "@2x");
  }
}

static QString frame(const QString &prefix, int i) {
  return prefix + QString("%1").arg(i, 5, 10, QChar('0'));
}

// A small landscape "photograph": sky, sun, hills.
static void photo(QPainter &p, const QRectF &r, double phase = 0.0) {
  QPainterPath clip;
  clip.addRoundedRect(r, 6, 6);
  p.save();
  p.setClipPath(clip);
  QLinearGradient sky(r.topLeft(), r.bottomLeft());
  sky.setColorAt(0, QColor(120, 180, 235));
  sky.setColorAt(1, QColor(205, 228, 246));
  p.fillRect(r, sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 206, 84));
  const double sun = r.height() * 0.16;
  p.drawEllipse(QPointF(r.left() + r.width() * 0.74, r.top() + r.height() * (0.28 + 0.02 * std::sin(phase))), sun, sun);
  QPainterPath far;
  far.moveTo(r.left(), r.bottom());
  far.lineTo(r.left(), r.top() + r.height() * 0.62);
  far.lineTo(r.left() + r.width() * 0.34, r.top() + r.height() * 0.38);
  far.lineTo(r.left() + r.width() * 0.62, r.top() + r.height() * 0.66);
  far.lineTo(r.right(), r.top() + r.height() * 0.50);
  far.lineTo(r.right(), r.bottom());
  p.setBrush(QColor(92, 146, 118));
  p.drawPath(far);
  QPainterPath near;
  near.moveTo(r.left(), r.bottom());
  near.lineTo(r.left(), r.top() + r.height() * 0.82);
  near.quadTo(r.left() + r.width() * 0.45, r.top() + r.height() * 0.60, r.right(), r.top() + r.height() * 0.80);
  near.lineTo(r.right(), r.bottom());
  p.setBrush(QColor(58, 112, 88));
  p.drawPath(near);
  p.restore();
  p.setPen(QPen(QColor(255, 255, 255), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r, 6, 6);
}

static void dragHere() {
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    both(frame("FC_DragHereImage_", i), QSize(320, 240), [&](QPainter &p) {
      const QColor ink(110, 120, 135);
      QPen dash(ink, 2.5, Qt::DashLine, Qt::RoundCap);
      dash.setDashPattern({4, 3});
      dash.setDashOffset(-i * 7.0 / n * 2);
      p.setPen(dash);
      p.setBrush(QColor(255, 255, 255, 40));
      p.drawRoundedRect(QRectF(12, 12, 296, 216), 18, 18);
      const double bob = 7 * std::sin(t);
      photo(p, QRectF(116, 82 + bob * 0.3, 88, 66), t);
      // Arrow coming down into the picture.
      QPainterPath arrow;
      const double ax = 160, ay = 30 + bob;
      arrow.moveTo(ax - 8, ay);
      arrow.lineTo(ax + 8, ay);
      arrow.lineTo(ax + 8, ay + 22);
      arrow.lineTo(ax + 18, ay + 22);
      arrow.lineTo(ax, ay + 40);
      arrow.lineTo(ax - 18, ay + 22);
      arrow.lineTo(ax - 8, ay + 22);
      arrow.closeSubpath();
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(QColor(52, 132, 228));
      p.drawPath(arrow);
      QFont f("DejaVu Sans");
      f.setPixelSize(17);
      f.setBold(true);
      p.setFont(f);
      p.setPen(ink);
      p.drawText(QRectF(12, 162, 296, 26), Qt::AlignCenter, "Drop images here");
      f.setPixelSize(12);
      f.setBold(false);
      p.setFont(f);
      p.setPen(ink.lighter(125));
      p.drawText(QRectF(12, 188, 296, 20), Qt::AlignCenter, "JPEG, PNG, TIFF, HEIC, PSD");
    });
  }
}

static void checkerboard() {
  const int cell = 10;
  QImage img(1600, 1200, QImage::Format_Grayscale8);
  for (int y = 0; y < img.height(); ++y) {
    uchar *line = img.scanLine(y);
    for (int x = 0; x < img.width(); ++x)
      line[x] = ((x / cell + y / cell) % 2) ? 0x00 : 0xff;
  }
  save(img, "TX_Checkerboard (0-00-00-00)");
}

static void progress() {
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    both(frame("TX_Progress_", i), QSize(48, 48), [&](QPainter &p) {
      p.translate(24, 24);
      for (int k = 0; k < n; ++k) {
        // The bright dot runs clockwise; the others fade behind it.
        const int age = (i - k + n) % n;
        QColor c(52, 132, 228);
        c.setAlphaF(std::max(0.12, 1.0 - age / double(n - 2)));
        p.save();
        p.rotate(360.0 * k / n);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-2.5, -21, 5, 11), 2.5, 2.5);
        p.restore();
      }
    });
  }
}

static void about() {
  const int n = 36;
  // Crop ratios the frame moves through, placed around the face.
  const double ratios[] = {1.0, 16.0 / 9.0, 9.0 / 16.0, 4.0 / 3.0};
  for (int i = 0; i < n; ++i) {
    both(frame("TX_About_", i), QSize(280, 180), [&](QPainter &p) {
      const QRectF pic(10, 10, 260, 160);
      photo(p, pic, 2 * M_PI * i / n);
      // A face.
      const QPointF face(118, 92);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(238, 196, 160));
      p.drawEllipse(face, 20, 24);
      p.setBrush(QColor(70, 50, 40));
      p.drawEllipse(face + QPointF(-7, -5), 2.6, 2.6);
      p.drawEllipse(face + QPointF(7, -5), 2.6, 2.6);
      p.setPen(QPen(QColor(170, 70, 70), 2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(face.x() - 8, face.y() + 2, 16, 10), 200 * 16, 140 * 16);
      // Crop frame easing from one ratio to the next.
      const double pos = double(i) / n * 4.0;
      const int a = int(pos) % 4, b = (a + 1) % 4;
      double f = pos - int(pos);
      f = f < 0.5 ? 0.0 : (1 - std::cos((f - 0.5) * 2 * M_PI)) / 2;
      const double ratio = ratios[a] + (ratios[b] - ratios[a]) * f;
      const double area = 9000;
      double w = std::sqrt(area * ratio), h = w / ratio;
      QRectF crop(face.x() - w / 2, face.y() - h / 2, w, h);
      crop.moveLeft(std::clamp(crop.left(), pic.left(), pic.right() - w));
      crop.moveTop(std::clamp(crop.top(), pic.top(), pic.bottom() - h));
      QPainterPath shade;
      shade.addRoundedRect(pic, 6, 6);
      QPainterPath hole;
      hole.addRect(crop);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 80));
      p.drawPath(shade.subtracted(hole));
      p.setPen(QPen(QColor(255, 0, 0, 200), 2.5));
      p.setBrush(Qt::NoBrush);
      p.drawRect(crop);
    });
  }
}

static void icon() {
  for (int size : {256, 512}) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient g(0, 0, 256, 256);
    g.setColorAt(0, QColor(46, 125, 230));
    g.setColorAt(1, QColor(24, 170, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
    photo(p, QRectF(52, 68, 152, 120));
    // Crop marks at the corners of a square crop.
    p.setPen(QPen(Qt::white, 12, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const QRectF c(70, 58, 116, 140);
    const double L = 30;
    auto corner = [&](QPointF a, QPointF b, QPointF d) {
      QPainterPath path;
      path.moveTo(a);
      path.lineTo(b);
      path.lineTo(d);
      p.drawPath(path);
    };
    corner(c.topLeft() + QPointF(0, L), c.topLeft(), c.topLeft() + QPointF(L, 0));
    corner(c.topRight() - QPointF(L, 0), c.topRight(), c.topRight() + QPointF(0, L));
    corner(c.bottomLeft() - QPointF(0, L), c.bottomLeft(), c.bottomLeft() + QPointF(L, 0));
    corner(c.bottomRight() - QPointF(L, 0), c.bottomRight(), c.bottomRight() - QPointF(0, L));
    p.end();
    save(img, size == 256 ? "tavolux" : "tavolux@2x");
  }
}

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  outDir = QString::fromLocal8Bit(argv[1]);
  dragHere();
  checkerboard();
  progress();
  about();
  icon();
  return 0;
}
EOF

g++ -std=c++20 -O1 -fPIC -o "$work/draw" "$work/draw.cpp" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/draw" "$out"

# The resource list: every PNG under its own name, and the about text.
{
  echo '<!DOCTYPE RCC>'
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/images">'
  (cd "$out" && ls *.png | LC_ALL=C sort) | while read -r f; do
    echo "    <file alias=\"$f\">images/$f</file>"
  done
  echo '  </qresource>'
  echo '  <qresource prefix="/text">'
  echo '    <file alias="TX_About.txt">images/TX_About.txt</file>'
  echo '  </qresource>'
  echo '</RCC>'
} > "$here/resources/tavolux.qrc"
echo "images written to $out"

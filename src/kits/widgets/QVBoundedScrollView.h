// SPDX-License-Identifier: Apache-2.0
// Shows one image through a viewport of a fixed aspect ratio: the largest rectangle of that
// ratio inside the view, centred. At zoom 1 the image just covers the viewport; a larger zoom
// enlarges it. Dragging with the mouse pans the image (or moves the viewport over it, as the
// drag model says); the viewport never leaves the image,
// while the requested centre (centerTo) keeps the unbounded value, so after dragging past an
// edge the image stays still on the way back until the excess is undone. Pinch gestures and
// Ctrl + mouse wheel zoom within 1...10 about the point under the pointer, and the arrow keys
// move the visible part a few points (Shift: ten times as far); the delegate may take them over.
// A click gives the view the keyboard focus. Composition guides (the thirds and the centre lines)
// can be drawn over the viewport.
//
// Twelve times a second, and at once after each drag step, the view checks the visible part of the
// image and reports it to its delegate when it changed, in full-resolution image pixels, with
// whether the user has dragged since the image was loaded. The first poll runs 1 s after loadImage.
//
// Painting never touches more pixels than the viewport shows: the view keeps reduced copies
// of the image (halving steps, made on a pool thread right after loadImage, so loading never
// stalls the window) and draws the visible part from the smallest copy that still has enough
// pixels for the screen (device pixel ratio included); until the copies are ready it paints
// from the image itself. Once they are, a pool thread also scales the part around the viewport
// to the screen's own pixels (the whole document when it is small), so that a drag paints a
// plain copy; it is made again when the zoom or the image changes or a drag nears its edge,
// and the view scales at paint time until it arrives. Hand in Format_RGB32 or
// Format_ARGB32_Premultiplied to spare a full-size conversion. The image may itself be a reduced
// copy: every rectangle and point exchanged with the view is in the full-resolution units given by
// imageSize.
//
// Main thread only; calls from another thread are handed to the main thread.
#pragma once

#include "kits/common/QVTimer.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QVBoundedScrollViewDelegate {
public:
  virtual ~QVBoundedScrollViewDelegate() = default;
  // rect: the visible part of the image in image coordinates; everDragged: the view's flag at
  // the time of the report.
  virtual void visibleRectChanged(bool everDragged, const QRectF &rect) = 0;
  // A pinch or Ctrl + wheel over the view, as a relative magnification (0.5 = half as large
  // again), about the image point under the pointer (image coordinates). Return true when
  // handled (the delegate then calls setZoom and setCenter); by default the view zooms itself,
  // keeping the zoom within 1...10 and the anchor where it is on screen.
  virtual bool magnify(double magnification, const QPointF &anchorInImage) {
    (void)magnification;
    (void)anchorInImage;
    return false;
  }
  // An arrow key: move the visible part by delta (image coordinates). Return true when handled
  // (the delegate then calls setCenter); by default the view moves itself, inside the image.
  virtual bool nudge(const QPointF &deltaInImage) {
    (void)deltaInImage;
    return false;
  }
  // A press that may start a drag, and its release: a drag's steps are reported as they come,
  // so between the two the delegate sees every step of one gesture.
  virtual void dragStarted() {}
  virtual void dragEnded() {}
};

class QVBoundedScrollView : public QWidget {
  Q_OBJECT

public:
  explicit QVBoundedScrollView(QWidget *parent = nullptr);
  ~QVBoundedScrollView() override;

  QVBoundedScrollViewDelegate *delegate() const { return delegate_; }
  void setDelegate(QVBoundedScrollViewDelegate *delegate) { delegate_ = delegate; }

  // Stores the zoom (values that are not positive finite numbers are ignored); with an image,
  // re-fits the document, keeps the centre and makes the next poll report even an unchanged
  // rectangle.
  void setZoom(double zoom);
  // The requested centre of the viewport in image coordinates, stored unbounded; the scroll
  // position is bounded so that the viewport stays inside the image. A point that is not
  // finite is ignored.
  void setCenter(const QPointF &centerInImage);
  // The size of the zoomed image in view points (the view's own size when empty).
  QSizeF documentSize() const;
  // Compares the visible rectangle with the last one reported and reports it when changed.
  void reportVisibleRect();
  // Shows image. imageSize is its full-resolution size (when image is a reduced copy); empty
  // means image's own size. Clears everDragged; the first poll follows 1 s later.
  void loadImage(const QImage &image, const QSizeF &imageSize = QSizeF());
  // The picture on show again at a higher resolution (the caller makes sure it is the same
  // image): swapped in place, with the view, its drag state and its polls left as they are.
  // Ignored when no picture is shown.
  void sharpenImage(const QImage &image);
  // Back to empty; polls go on but report nothing.
  void removeImage();
  // Viewport width / height. Until set, the image's own ratio is taken. Values that are not
  // positive finite numbers are ignored.
  void setRatio(double ratio);

  // What a drag moves: the image under a still viewport (the pointer carries the picture,
  // the default), or the viewport over the image (the pointer carries the frame, and the
  // picture moves the other way), which is the way the arrow keys name.
  enum class DragModel { moveImage, moveViewport };
  void setDragModel(DragModel model);
  DragModel dragModel() const { return dragModel_; }

  // The thirds and the centre lines over the viewport; off at first.
  void setGuidesVisible(bool visible);
  bool guidesVisible() const { return guidesVisible_; }
  // How far one arrow key moves the visible part, in view points (Shift: ten times as far).
  static constexpr double kArrowStep = 4.0;

  bool hasImage() const { return !image_.isNull(); }
  // The pixels of the picture on show (a reduced copy for a large image).
  QSize imagePixelSize() const { return image_.size(); }
  QSizeF imageSize() const { return imageSize_; }
  std::optional<double> ratio() const { return ratio_; }
  double zoom() const { return zoom_; }
  QPointF centerTo() const { return centerTo_; }
  bool everDragged() const { return everDragged_; }
  // The viewport in view coordinates.
  QRectF viewportRect() const;
  // The viewport's top-left inside the document (view points, bounded).
  QPointF scrollPosition() const { return scrollPosition_; }
  // The visible part of the image in image coordinates (what the next report would carry).
  QRectF visibleImageRect() const;
  // Whether the visible-rectangle poll is running.
  bool isPolling() const;
  // Whether every reduced copy of the current image is ready.
  bool displayCopiesReady() const;
  // The part of the view that the picture covers with opaque pixels, in whole view points;
  // empty without a picture or when it has an alpha channel. What lies behind is hidden there.
  QRect opaqueRect() const;
  // Whether the last paint came from the copy at screen pixels (a plain copy, no scaling).
  bool paintedFromScreenCopy() const { return paintedFromScreenCopy_; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool event(QEvent *event) override;

private:
  void refresh();
  void scrollToCenter(const QPointF &centerInImage);
  void startVisibleRectTimer();
  // About the image point under viewPoint (view coordinates).
  void magnify(double magnification, const QPointF &viewPoint);
  void paintGuides(QPainter &painter, const QRectF &viewport);
  double effectiveRatio() const;
  Qt::CursorShape idleCursor() const;
  // The copy to paint from at the current scale, with its pixels per image unit.
  const QImage &displayLevel(double devicePixelsPerImageUnit, double &levelDensity) const;
  void makeDisplayCopies();
  // What a copy at screen pixels is made for; a copy serves while all of it still holds.
  struct ScreenKey {
    unsigned generation = 0; // copyGeneration_
    QSize document;          // the document in device pixels
    double density = 0.0;    // pixels per image unit of the level it is scaled from
    bool operator==(const ScreenKey &) const = default;
  };
  // Paints the device-pixel rectangle visible (in document device pixels) at device-pixel
  // position at from the screen copy; false when there is none that covers it.
  bool paintScreenCopy(QPainter &painter, const ScreenKey &key, const QRect &visible,
                       const QPoint &at, double dpr);
  void requestScreenCopy(const ScreenKey &key, const QRect &visible, const QImage &level);
  void dropCopies();

  QVBoundedScrollViewDelegate *delegate_ = nullptr;
  std::optional<QPointF> mouseDownPos_;
  QImage image_;
  QSizeF imageSize_;
  // Halving step -> copy in a fast paint format; none until made.
  std::shared_ptr<const std::vector<QImage>> levels_;
  std::optional<double> ratio_;
  double zoom_ = 1.0;
  QPointF centerTo_{0.0, 0.0};
  QPointF scrollPosition_{0.0, 0.0};
  std::unique_ptr<QVTimer> visibleRectIdleTimer_;
  std::optional<QRectF> imageVisibleRect_;
  bool everDragged_ = false;
  bool dragging_ = false; // between a press and its release
  bool guidesVisible_ = false;
  DragModel dragModel_ = DragModel::moveImage;
  unsigned loadGeneration_ = 0; // guards the delayed start of the poll
  unsigned copyGeneration_ = 0; // guards the display copies made in the background
  // The document around the viewport at the screen's pixel density.
  ScreenKey screenKey_;
  QRect screenRect_; // in document device pixels
  QImage screenCopy_;
  bool screenCopyPending_ = false; // one is made at a time
  bool paintedFromScreenCopy_ = false;
};

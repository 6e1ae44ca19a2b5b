// The cropped preview: the current target's crop seen through a viewport of its ratio, on a
// faint checkerboard, with a zoom slider and two tags (crop size, export file type). Dragging
// moves the crop and zooming (slider, pinch, Ctrl + wheel) changes it; both are written into
// the session's own target, and the session is told that the target's rectangle changed.
// Every rectangle and point exchanged here is in full-resolution image pixels, although the
// preview paints from a display-sized copy.
#pragma once

#include "kits/common/QVTimer.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "kits/widgets/QVTag.h"
#include "kits/widgets/ih_slider.h"
#include "model/FCTarget.h"

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class FCCroppedImageVC : public QWidget, public QVBoundedScrollViewDelegate {
  Q_OBJECT

public:
  explicit FCCroppedImageVC(QWidget *parent = nullptr);
  ~FCCroppedImageVC() override;

  // --- Outlets ---
  QWidget *imgCheckerboard = nullptr;
  QVBoundedScrollView *imgCroppedImage = nullptr;
  QLabel *lblZoomTitle = nullptr;
  QSlider *sldZoom = nullptr;
  QLabel *lblZoom = nullptr;
  std::unique_ptr<ih_slider> slhZoom;
  QVTag *tagCroppedImageSize = nullptr;
  QVTag *tagFileType = nullptr;

  // The target shown (the session's own object when it comes from the session's list).
  FCTargetPtr target;
  // Its crop rectangle, kept inside the image (image pixels).
  std::optional<QRectF> cropRect;

  // QVBoundedScrollViewDelegate: a drag moves the target's centre; every change is announced.
  void visibleRectChanged(bool everDragged, const QRectF &rect) override;
  // Pinch and Ctrl + wheel: the target's zoom times (1 + magnification), within 1...10.
  bool magnify(double magnification) override;

  void zoomSliderChanged();
  // isNew: the whole new image; otherwise the session's current target.
  void showTarget(bool isNew);
  // Empties the panel: no picture, no target, no crop size (after a batch).
  void showNothing();
  // Refreshes the tags; with justChanged the file type tag is emptied until the next tick.
  void updateTags(bool justChanged);
  void layoutCheckerboard();
  void installCheckerboard();

  // "Export File Type: JPEG" for the global export settings' file type.
  static std::string fileTypeText();
  // "Cropped Image Size: 1920 × 1080 px"
  static std::string croppedImageSizeText(const QSizeF &size);

protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  void observeNotifications();
  void centerOnCropRect();
  void makeZoomSlider(const FCTargetPtr &t);
  // The target's new zoom, shown on the picture and in the tags (a target is shown).
  void applyZoom(float zoom);
  void startIdleTimer();
  void loadTargetImage(const QVImagePtr &image);
  // Shows the display copy of the given size once it is made, unless another picture was
  // asked for meanwhile; a sharper copy of the picture on show replaces it in place.
  void requestCopy(const QVImagePtr &image, int longestSide, unsigned serial, bool sharper);

  std::unique_ptr<QVTimer> idleTimer;
  unsigned loadSerial_ = 0;
  // The image whose sharp copy waits for its analysis to end.
  QVImagePtr sharpCopyPending_;
};

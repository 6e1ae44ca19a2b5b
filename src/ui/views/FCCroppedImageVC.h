// SPDX-License-Identifier: Apache-2.0
// The cropped preview: the current target's crop seen through a viewport of its ratio, on a
// faint checkerboard, with a zoom slider and two tags (crop size, export file type). Dragging
// and the arrow keys move the crop (the way the pointer or the arrow goes, as the crop's frame
// on the source photo moves), zooming (slider, pinch, Ctrl + wheel) changes it; each is
// written into the session's own target first, and the picture then shows that target's final
// crop, the very rectangle the export cuts; the session is told that the rectangle changed.
// Every rectangle and point exchanged here is in full-resolution image pixels, although the
// preview paints from a display-sized copy.
#pragma once

#include "kits/common/QVTimer.h"
#include "kits/widgets/QVBoundedScrollView.h"
#include "kits/widgets/QVTag.h"
#include "kits/widgets/ih_slider.h"
#include "model/FCTarget.h"
#include "ui/views/FCCropCommand.h"

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QUndoStack>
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
  // Pinch and Ctrl + wheel: the target's zoom times (1 + magnification), within 1...10, about
  // the point under the pointer.
  bool magnify(double magnification, const QPointF &anchorInImage) override;
  // Arrow keys: the crop moves by delta, inside the image.
  bool nudge(const QPointF &deltaInImage) override;
  // A drag from press to release is one step to undo.
  void dragStarted() override;
  void dragEnded() override;

  // The shown target's zoom, within 1...10, keeping the crop's centre or, with an anchor (image
  // pixels), the point under the pointer. The centre stored is the one shown: inside the image.
  void zoomTo(float zoom, const std::optional<QPointF> &anchor = std::nullopt);
  // Moves the shown target's crop by delta (image pixels), inside the image.
  void moveCropBy(const QPointF &delta);
  // The crop's frame dragged on the source photo: the current size is shown, each step moves
  // its crop so that its centre is as near centreInImage as the image allows, and the drag
  // from press to release is one step to undo.
  void frameDragStarted();
  void frameDraggedTo(const QPointF &centreInImage);
  void frameDragEnded();
  // Back to the automatic placement (zoom 1, no custom centre, the size's close-up): the shown
  // size's crop, or every size's.
  void resetCrop();
  void resetAllCrops();
  // Crop moves, zooms and resets, for the Edit menu's Undo and Redo; emptied with each new image.
  QUndoStack *undoStack() const { return undoStack_; }
  // The thirds and the centre lines over the preview; off until turned on, then kept.
  void setGuidesVisible(bool visible);
  bool guidesVisible() const;
  static constexpr const char *kGuidesKey = "FCCroppedImageVC.guidesVisible";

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
  // The preview shows the target's own final crop: the rectangle the export cuts.
  void followTarget();
  // Makes the changes as one step to undo (a target outside the session's list, the whole new
  // image, is changed without one).
  void change(const QString &text, FCCropCommand::Kind kind,
              std::vector<FCCropCommand::Change> changes);
  // The states given, written into their targets; the picture and the outline follow.
  void applyStates(const std::vector<std::pair<FCTargetPtr, FCCropState>> &states);
  void startIdleTimer();
  void loadTargetImage(const QVImagePtr &image);
  // Shows the display copy of the given size once it is made, unless another picture was
  // asked for meanwhile; a sharper copy of the picture on show replaces it in place.
  void requestCopy(const QVImagePtr &image, int longestSide, unsigned serial, bool sharper);

  std::unique_ptr<QVTimer> idleTimer;
  QUndoStack *undoStack_ = nullptr;
  // The target and its crop when the drag under way began.
  FCTargetPtr dragTarget_;
  FCCropState dragBefore_;
  // A change being made (not undone or redone): the size on show stays the one on show.
  bool pushing_ = false;
  unsigned loadSerial_ = 0;
  // The image whose sharp copy waits for its analysis to end.
  QVImagePtr sharpCopyPending_;
};

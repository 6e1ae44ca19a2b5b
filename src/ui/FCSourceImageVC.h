// SPDX-License-Identifier: Apache-2.0
// The source image panel of the main window: the opened picture fitted and centred, three tags
// (file name, file size, resolution with ratio), an overlay outlining the current target's crop
// in red with the regions its placement used in their kinds' colours and the centre-of-gravity
// square, and the drop area with its animated drag-here picture. It is also the window side of the
// intake workflow (open, drop, batch), which runs in the session layer.
#pragma once

#include "kits/widgets/QVAnimDragArea.h"
#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVTag.h"
#include "session/FCIntake.h"
#include "ui/views/FCImageView.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FCSourceImageVC : public QWidget, public FCIntakeHost {
  Q_OBJECT

public:
  explicit FCSourceImageVC(QWidget *parent = nullptr);
  ~FCSourceImageVC() override;

  // The panel that menu commands and files from the command line reach; none before the
  // first panel is made.
  static FCSourceImageVC *shared();

  // --- Outlets ---
  QVTag *tagFileName = nullptr;
  QVTag *tagFileSize = nullptr;
  QVTag *tagImageResolution = nullptr;
  FCImageView *imgSourceImage = nullptr;
  QVOverRectView *imgRectImage = nullptr;
  QVAnimDragArea *drgDragArea = nullptr;

  // Where the picture lies inside imgSourceImage's parent; set once an image has been shown.
  std::optional<QRectF> sourceImageRect;

  // --- The intake ---
  FCIntake &intake() { return *intake_; }
  bool firstOpen() const { return intake_->firstOpen.load(); }
  // One file opens for interactive work, several run as a batch; a folder runs as a batch of
  // the accepted images inside it. What cannot be opened is named with the reason: to the
  // user, or for a single file, when refused is given, to refused instead (a review says it
  // in its own window).
  using Refused = std::function<void(const std::string &why)>;
  void openFiles(const std::vector<fs::path> &urls, Refused refused = {});
  // Asked before a batch starts from here (several files, a folder): calls start when the
  // batch may go, perhaps later (once a question is answered), or not at all. None: it goes.
  std::function<void(std::function<void()> start)> confirmBatch;
  void filesDropped(const std::vector<std::string> &paths);

  // --- The view side ---
  void updateFileTags(const std::optional<fs::path> &url) override;
  void showSourceImage() override;
  // Places the overlay on the picture and draws the current outlines (after an analysis).
  // imageAnalysed is emitted first: the targets are final, and may be set before they are
  // drawn (a review puts back the crops adjusted earlier).
  void updateSourceImageRect() override;
  // Draws the current target's crop, the regions and the centre square; nothing while a run
  // is in progress.
  void redrawRects();
  // Back to the look before any image: no picture, no tags, no outline, the drop area
  // animating (after a batch, which leaves no image open).
  void showWaiting();

  // Whether the analysed regions and the centre square are outlined with the crop (the View
  // menu's toggle); the crop's outline is always drawn.
  bool regionOutlinesVisible() const { return regionOutlinesVisible_; }
  void setRegionOutlinesVisible(bool visible);
  // Whether every region is outlined, or only those that placed the current crop (the
  // default; View > All Regions).
  bool allRegionsVisible() const { return allRegionsVisible_; }
  void setAllRegionsVisible(bool visible);
  // The regions left out of the last drawing (not used by the crop's placement).
  int hiddenRegionCount() const { return hiddenRegionCount_; }

  // The regions, by index, that the placement of t used: those it weighs at all, and of them
  // those that pull the crop by at least kLeastShare of the total weight, faces always (the
  // crop keeps them whole). On a crowd the many light object boxes then give way to the faces.
  static std::vector<std::size_t> usedRegions(const FCTarget &t,
                                              const std::vector<QVSemanticRect> &regions);
  static constexpr double kLeastShare = 0.005;

  // Outline styles: light lines over a dark halo, so that they read on light and on dark
  // parts of a photo; each kind in a colour of its own, the learned objects and the attention
  // areas thinner and fainter than faces.
  struct OutlineStyle {
    QColor line;
    double width = 1.0;
    QColor halo;
    double haloWidth = 1.0;
  };
  static OutlineStyle cropStyle();
  static OutlineStyle regionStyle(int kind);
  static OutlineStyle centerStyle();
  static QColor cropColor() { return cropStyle().line; }
  static QColor regionColor(int kind) { return regionStyle(kind).line; }
  static QColor centerColor() { return centerStyle().line; }
  static constexpr double kCropLineWidth = 4.0;
  static constexpr double kRegionLineWidth = 1.0; // the finest regions' line (and the square's)
  // The key under the photo, in the outlines' colours; with hidden, how many regions were left
  // out and how to show them.
  static QString legendText(int hidden = 0);

Q_SIGNALS:
  // The outlines were drawn again (hiddenRegionCount may have changed).
  void outlinesDrawn();

public:
  // The centre-of-gravity square around g on an image of imageSize (image pixels), and its
  // corner radius.
  static QRectF centerSquare(const QPointF &g, const QSizeF &imageSize);
  static double centerSquareRadius(const QSizeF &imageSize);
  // "4000 × 3000 px [4:3]"
  static std::string resolutionText(const QSizeF &size);

  // --- The rest of what the workflow needs from the window ---
  void showProgress(const std::string &windowTitle, const std::string &title,
                    const std::string &status, std::function<void()> appeared) override;
  void setProgressStatus(const std::string &status) override;
  void hideProgress() override;
  void hideOverlay() override;
  void bringToForeground() override;
  void startDragAnimation() override;
  void stopDragAnimation() override;
  void showMessage(const std::string &message) override;
  void offerCancel(std::function<void()> cancel) override;

  // Where the current target's crop frame lies in the drop area's coordinates (which covers
  // the picture), with room for its line; none when no frame is shown.
  std::optional<QRectF> cropFrameRect() const;

Q_SIGNALS:
  // A photo opened on its own has been analysed and is about to be shown (main thread).
  void imageAnalysed();
  // The crop's frame is dragged over the photo: pressed, moved so that the crop's centre
  // would be centreInImage (image pixels, not yet kept inside the image), released. The
  // preview moves the crop, so that the drag is one step to undo as one in the preview is.
  void cropDragStarted();
  void cropDragged(const QPointF &centreInImage);
  void cropDragEnded();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void layoutStage();
  void layoutTags();
  void reportRefusedFile();
  // Puts the overlay on the picture (sourceImageRect).
  void placeOverlay();
  // The outlines, without regard to a run in progress.
  void drawRects();

  // The file of a single-image run under way: cleared when its tags are shown (the session was
  // made); still set when the run closes its sheet, the file was refused, and the user is told.
  // The frame's drag under way: where it was pressed (drop area coordinates) and the crop's
  // centre then.
  struct FrameDrag {
    QPointF pressedAt;
    QPointF centreAtPress;
  };
  std::optional<FrameDrag> frameDrag_;
  bool frameDragEvent(QEvent *event);
  std::optional<fs::path> pendingSingle_;
  Refused pendingRefused_; // who hears of it instead of the user
  std::unique_ptr<FCIntake> intake_;
  QWidget *tagRow_ = nullptr; // the three tags, side by side
  QWidget *stage_ = nullptr;  // imgSourceImage's parent: the overlay is placed in its coordinates
  unsigned imageGeneration_ = 0;
  bool regionOutlinesVisible_ = true;
  bool allRegionsVisible_ = false;
  int hiddenRegionCount_ = 0;
};

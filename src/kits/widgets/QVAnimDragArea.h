// SPDX-License-Identifier: Apache-2.0
// A drop zone for image files with an animated drag-here picture ("FC_DragHereImage_00000",
// "FC_DragHereImage_00001", ...).
//
// It accepts drags of local files whose extension is in the accepted list (compared without
// regard to case, "IMG.JPG" is a jpg). A drag carrying no such file is refused while it is
// dragged, so no drop cursor appears; of a mixed drop only the accepted files are handed on.
// Remote URLs are never accepted. The handler receives the local paths in the drop's order.
//
// stopAnimation() stops and hides the picture (the area stays and still takes drops, so it can
// lie over the picture that replaced it); startAnimation() shows and animates it again.
//
// While the picture is shown, a hint line may stand under it, and a click on the area runs the
// click handler (the way to open files for someone who has nothing to drag).
#pragma once

#include "kits/widgets/QVFrameAnimation.h"

#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

class QVAnimDragArea : public QWidget {
  Q_OBJECT

public:
  using FilesDroppedHandler = std::function<void(const std::vector<std::string> &paths)>;

  explicit QVAnimDragArea(QWidget *parent = nullptr);

  // Extensions without the dot ("jpg", "png").
  void setAcceptedExtensions(const std::vector<std::string> &extensions);
  const std::vector<std::string> &acceptedExtensions() const { return extensions_; }
  void setFilesDroppedHandler(FilesDroppedHandler handler);
  // Whether local folders are taken too (handed on as they are; the handler looks inside).
  void setAcceptsFolders(bool accepts) { acceptsFolders_ = accepts; }
  bool acceptsFolders() const { return acceptsFolders_; }
  // The line under the picture ("or click here to choose images"); none by default.
  void setHint(const QString &hint);
  QString hint() const { return hint_; }
  void setClickHandler(std::function<void()> handler);

  void stopAnimation();
  void startAnimation();
  bool isAnimating() const;

  // The local files of urls that this area accepts, in order (UTF-8 paths).
  std::vector<std::string> acceptedFiles(const QList<QUrl> &urls) const;
  std::vector<std::string> acceptedFiles(const QMimeData *mime) const;

  int frameCount() const { return animation_.frameCount(); }
  int currentFrame() const { return animation_.currentFrame(); }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  // The frames at the screen's current pixel ratio.
  void loadFrames();
  // The accepted files of a drag or drop, which is accepted as a copy when there are some and
  // refused otherwise.
  std::vector<std::string> takeFiles(QDropEvent *event) const;

  std::vector<std::string> extensions_; // lower case
  FilesDroppedHandler handler_;
  std::function<void()> clickHandler_;
  QString hint_;
  void updateCursor();
  bool acceptsFolders_ = false;
  QVFrameAnimation animation_;
  bool pictureShown_ = true;
  bool dragHover_ = false;
};

// SPDX-License-Identifier: Apache-2.0
// A looping picture made of the application's numbered frames ("<prefix>00000", "<prefix>00001",
// ...): the about window, the drop area and the progress sheet each show one. It steps one
// frame per tick on the main thread and tells its owner which frame to show.
//
// A QTimer rather than QTimeLine: a time line picks the frame from the elapsed time and skips
// frames when the main thread is late, where these pictures are meant to step one by one.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

class QVFrameAnimation {
public:
  // onFrame is called with each new frame while running (not for the frame shown on a load or
  // a rewind: the owner reads currentImage() then). Made on the main thread.
  QVFrameAnimation(int framesPerSecond, std::function<void()> onFrame);
  ~QVFrameAnimation();
  QVFrameAnimation(const QVFrameAnimation &) = delete;
  QVFrameAnimation &operator=(const QVFrameAnimation &) = delete;

  // Loads the frames of prefix at the device pixel ratio; kept as they are when the same prefix
  // and ratio are loaded again. The frame number is kept while it still exists. Returns
  // whether the frames were (re)loaded.
  bool load(const QString &prefix, qreal devicePixelRatio);
  // Back to the first frame.
  void rewind() { frame_ = 0; }
  // Loops while there are at least two frames; a single frame is shown still.
  void start();
  void stop();
  bool isRunning() const;

  int frameCount() const { return static_cast<int>(frames_.size()); }
  int currentFrame() const { return frame_; }
  // The frame to show; a null image when there are none.
  QImage currentImage() const;
  const QString &prefix() const { return prefix_; }

private:
  void step();

  std::unique_ptr<QTimer> timer_;
  std::function<void()> onFrame_;
  std::vector<QImage> frames_;
  QString prefix_;
  qreal ratio_ = 0.0;
  int frame_ = 0;
};

// SPDX-License-Identifier: Apache-2.0
// Frame-by-frame looping pictures.
#include "kits/widgets/QVFrameAnimation.h"

#include "kits/widgets/Draw.h"

#include <QTimer>
#include <algorithm>

// Steps through a list of images on a repeating timer. load fills the list, start arms the timer,
// and each timeout runs step, which advances the index with wrap-around and then calls the owner's
// callback. load has to come before start, because start does nothing with fewer than two frames.
QVFrameAnimation::QVFrameAnimation(int framesPerSecond, std::function<void()> onFrame)
    : timer_(std::make_unique<QTimer>()), onFrame_(std::move(onFrame)) {
  // Integer division: 15 frames per second gives 66 ms. The max turns a zero or negative rate into
  // one frame per second instead of dividing by zero.
  timer_->setInterval(1000 / std::max(1, framesPerSecond));
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { step(); });
}

QVFrameAnimation::~QVFrameAnimation() = default;

bool QVFrameAnimation::load(const QString &prefix, qreal devicePixelRatio) {
  // An empty list never counts as loaded, so a prefix that gave no images is looked up again on
  // the next call.
  if (!frames_.empty() && prefix == prefix_ && devicePixelRatio == ratio_)
    return false;
  frames_ = Draw::getFrames(prefix, devicePixelRatio);
  prefix_ = prefix;
  ratio_ = devicePixelRatio;
  if (frame_ >= frameCount())
    frame_ = 0;
  if (frames_.size() < 2)
    timer_->stop();
  return true;
}

void QVFrameAnimation::start() {
  if (frames_.size() > 1)
    timer_->start();
}

void QVFrameAnimation::stop() {
  timer_->stop();
}

bool QVFrameAnimation::isRunning() const {
  return timer_->isActive();
}

QImage QVFrameAnimation::currentImage() const {
  return frames_.empty() ? QImage() : frames_[static_cast<size_t>(frame_)];
}

void QVFrameAnimation::step() {
  if (frames_.empty())
    return;
  frame_ = (frame_ + 1) % frameCount();
  if (onFrame_)
    onFrame_();
}

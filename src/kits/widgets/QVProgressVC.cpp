// Window-modal progress sheet with a busy animation and a status line.
#include "kits/widgets/QVProgressVC.h"

#include "kits/common/QVProgress.h"
#include "kits/common/XMain.h"
#include "kits/widgets/Draw.h"
#include "kits/widgets/QVWindows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QPointer<QVProgressVC> g_sheet;
constexpr int kFrameMs = 1000 / 15;
} // namespace

QVProgressVC::QVProgressVC(QWidget *parent) : QDialog(parent) {
  setObjectName("QVProgressVC");
  setWindowModality(Qt::WindowModal);
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 18, 24, 18);
  layout->setSpacing(10);
  lblTitle_ = new QLabel(this);
  QFont f = lblTitle_->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.15);
  lblTitle_->setFont(f);
  lblTitle_->setAlignment(Qt::AlignCenter);
  imgAnimation_ = new QLabel(this);
  imgAnimation_->setAlignment(Qt::AlignCenter);
  barBusy_ = new QProgressBar(this);
  barBusy_->setRange(0, 0);
  barBusy_->setTextVisible(false);
  lblStatus_ = new QLabel(this);
  lblStatus_->setAlignment(Qt::AlignCenter);
  lblStatus_->setMinimumWidth(320);
  lblStatus_->setTextFormat(Qt::PlainText);
  layout->addWidget(lblTitle_);
  layout->addWidget(imgAnimation_);
  layout->addWidget(barBusy_);
  layout->addWidget(lblStatus_);
  animationTimer_ = new QTimer(this);
  animationTimer_->setInterval(kFrameMs);
  connect(animationTimer_, &QTimer::timeout, this, &QVProgressVC::nextFrame);
}

void QVProgressVC::configure(const QString &windowTitle, const QString &title,
                             const QString &status, const QString &prefix) {
  setWindowTitle(windowTitle);
  lblTitle_->setText(title);
  lblStatus_->setText(status);
  if (prefix != prefix_ || frames_.empty()) {
    prefix_ = prefix;
    frames_ = Draw::getFrames(prefix, devicePixelRatioF());
    frame_ = 0;
  }
  const bool animated = !frames_.empty();
  imgAnimation_->setVisible(animated);
  barBusy_->setVisible(!animated);
  if (animated) {
    imgAnimation_->setPixmap(QPixmap::fromImage(frames_[0]));
    animationTimer_->start();
  } else {
    animationTimer_->stop();
  }
}

void QVProgressVC::nextFrame() {
  if (frames_.empty())
    return;
  frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
  imgAnimation_->setPixmap(QPixmap::fromImage(frames_[static_cast<size_t>(frame_)]));
}

void QVProgressVC::showAsModal(const std::string &windowTitle, const std::string &title,
                               const std::string &status, const std::string &progressImagePrefix,
                               const std::function<void()> &appearedCallback) {
  const std::string prefix =
      progressImagePrefix.empty() ? commonProgressImagePrefix() : progressImagePrefix;
  XMain::execute([=] {
    QVProgressVC *sheet = g_sheet;
    if (!sheet || sheet->closing_) {
      sheet = new QVProgressVC(QVWindows::mainWindow());
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      g_sheet = sheet;
    }
    sheet->configure(QString::fromStdString(windowTitle), QString::fromStdString(title),
                     QString::fromStdString(status), QString::fromStdString(prefix));
    if (sheet->isVisible()) {
      if (appearedCallback)
        XMain::execute(true, appearedCallback);
      return;
    }
    sheet->adjustSize();
    sheet->setFixedSize(sheet->sizeHint());
    QVWindows::sheet(sheet, sheet->parentWidget(), false, {}, appearedCallback);
  });
}

void QVProgressVC::setStatus(const std::string &status) {
  const QString text = QString::fromStdString(status);
  XMain::execute([text] {
    if (g_sheet && !g_sheet->closing_)
      g_sheet->lblStatus_->setText(text);
  });
}

void QVProgressVC::hide(const std::function<void()> &completion) {
  XMain::execute([completion] {
    QVProgressVC *sheet = g_sheet;
    if (sheet && !sheet->closing_) {
      sheet->closing_ = true;
      sheet->animationTimer_->stop();
      g_sheet = nullptr;
      sheet->done(QDialog::Accepted); // deletes itself (WA_DeleteOnClose)
    }
    if (completion)
      completion();
  });
}

QVProgressVC *QVProgressVC::shared() {
  QVProgressVC *sheet = g_sheet;
  return (sheet && !sheet->closing_) ? sheet : nullptr;
}

std::string QVProgressVC::commonProgressImagePrefix() {
  return QVProgressCommon::commonProgressImagePrefix();
}

void QVProgressVC::setCommonProgressImagePrefix(const std::string &prefix) {
  QVProgressCommon::setCommonProgressImagePrefix(prefix);
}

QString QVProgressVC::titleText() const {
  return lblTitle_->text();
}
QString QVProgressVC::statusText() const {
  return lblStatus_->text();
}

void QVProgressVC::reject() {
  // Escape must not close the sheet under a running job.
  if (closing_)
    QDialog::reject();
}

void QVProgressVC::closeEvent(QCloseEvent *event) {
  if (closing_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

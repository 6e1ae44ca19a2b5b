// SPDX-License-Identifier: Apache-2.0
// Window-modal progress sheet with a busy animation and a status line.
#include "kits/widgets/QVProgressVC.h"

#include "kits/common/QVProgress.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVWindows.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The one sheet that the static calls work on. They go through XMain::execute and look this
// pointer up when their task runs, not when they are called, so a late setStatus finds null or a
// newer sheet, not a dangling one. showAsModal fills it, hide clears it, and the QPointer resets
// itself if the dialog is destroyed in another way, such as with its parent. A sheet whose
// closing_ is set counts as gone.
QPointer<QVProgressVC> g_sheet;
constexpr int kFramesPerSecond = 15;
} // namespace

QVProgressVC::QVProgressVC(QWidget *parent)
    : QDialog(parent), animation_(kFramesPerSecond, [this] { showFrame(); }) {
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
  // Equal minimum and maximum of 0 put a QProgressBar into its busy mode, which shows movement
  // without a percentage.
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
  btnCancel_ = new QPushButton(tr("Cancel"), this);
  btnCancel_->setObjectName("btnCancel");
  // Push buttons in a QDialog are auto-default, so without this the Enter key could press Cancel
  // and stop the run.
  btnCancel_->setAutoDefault(false);
  btnCancel_->hide();
  layout->addWidget(btnCancel_, 0, Qt::AlignHCenter);
  connect(btnCancel_, &QPushButton::clicked, this, &QVProgressVC::cancelPressed);
}

void QVProgressVC::setCancelHandler(std::function<void()> cancel) {
  XMain::execute([cancel = std::move(cancel)]() mutable {
    QVProgressVC *sheet = g_sheet;
    if (!sheet || sheet->closing_)
      return;
    sheet->cancel_ = std::move(cancel);
    sheet->btnCancel_->setText(tr("Cancel"));
    sheet->btnCancel_->setEnabled(true);
    // An empty handler withdraws the offer by hiding the button.
    sheet->btnCancel_->setVisible(bool(sheet->cancel_));
    // The size is fixed, so it has to be computed again once the button's visibility has changed
    // the layout's needs.
    sheet->setFixedSize(sheet->sizeHint());
  });
}

void QVProgressVC::cancelPressed() {
  if (!cancel_ || closing_)
    return;
  // The handler is taken out before it is called, so a second press finds cancel_ empty and
  // returns. The local copy also keeps the callable alive if it replaces cancel_ or closes the
  // sheet while running. The explicit null is needed because a moved-from std::function has an
  // unspecified state.
  auto cancel = std::move(cancel_);
  cancel_ = nullptr;
  // The run finishes the file in hand first; the button says so until the sheet closes.
  btnCancel_->setEnabled(false);
  btnCancel_->setText(tr("Stopping…"));
  cancel();
}

void QVProgressVC::configure(const QString &windowTitle, const QString &title,
                             const QString &status, const QString &prefix) {
  setWindowTitle(windowTitle);
  lblTitle_->setText(title);
  lblStatus_->setText(status);
  // A new prefix starts from its first frame; the same one goes on where it was.
  if (prefix != animation_.prefix())
    animation_.rewind();
  animation_.load(prefix, devicePixelRatioF());
  const bool animated = animation_.frameCount() > 0;
  imgAnimation_->setVisible(animated);
  barBusy_->setVisible(!animated);
  if (animated) {
    // The animation calls back only on later ticks, so the first picture is set here. With a
    // single frame the timer never starts and this is the only update.
    showFrame();
    animation_.start();
  } else {
    animation_.stop();
  }
}

void QVProgressVC::showFrame() {
  imgAnimation_->setPixmap(QPixmap::fromImage(animation_.currentImage()));
}

void QVProgressVC::showAsModal(const std::string &windowTitle, const std::string &title,
                               const std::string &status, const std::string &progressImagePrefix,
                               const std::function<void()> &appearedCallback) {
  const std::string prefix =
      progressImagePrefix.empty() ? commonProgressImagePrefix() : progressImagePrefix;
  // Captures by value, so the task owns its strings and callback and does not depend on the
  // caller's still existing when it runs.
  XMain::execute([=] {
    QVProgressVC *sheet = g_sheet;
    if (!sheet || sheet->closing_) {
      sheet = new QVProgressVC(QVWindows::mainWindow());
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      g_sheet = sheet;
    }
    sheet->configure(QString::fromStdString(windowTitle), QString::fromStdString(title),
                     QString::fromStdString(status), QString::fromStdString(prefix));
    // A new run offers its own cancel, if any.
    sheet->cancel_ = nullptr;
    // A reused sheet may still show the previous run's button, perhaps disabled with its stopping
    // text; setCancelHandler restores text and state when the new run makes an offer.
    sheet->btnCancel_->hide();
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
      // closing_ is set before done so that reject and closeEvent let the dialog go instead of
      // holding it open. g_sheet is cleared before done too, so a completion that calls
      // showAsModal gets a new dialog, not the one being closed.
      sheet->closing_ = true;
      sheet->animation_.stop();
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
  // Escape must not close the sheet under a running job; it asks the job to stop when the job
  // offers that.
  if (closing_)
    QDialog::reject();
  else
    cancelPressed();
}

// Close requests can still come from the window system, for example by a keyboard shortcut,
// although the close button is turned off. They are dropped without calling the cancel handler,
// unlike Escape, which goes through reject.
void QVProgressVC::closeEvent(QCloseEvent *event) {
  if (closing_)
    QDialog::closeEvent(event);
  else
    event->ignore();
}

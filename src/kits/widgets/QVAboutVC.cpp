// SPDX-License-Identifier: Apache-2.0
// About window with an animated picture.
#include "kits/widgets/QVAboutVC.h"

#include "kits/common/StrUtils.h"
#include "kits/widgets/Draw.h"
#include "kits/widgets/QVWindows.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Becomes null by itself when the window is destroyed, whether by closing or with its parent, so
// show() and shared() don't keep a dangling pointer.
QPointer<QVAboutVC> g_about;
constexpr int kFramesPerSecond = 12;
} // namespace

QVAboutVC::QVAboutVC(QWidget *parent)
    : QDialog(parent), animation_(kFramesPerSecond, [this] {
        // The label is null until the constructor's body creates it; the animation is started from
        // configure(), which runs on a fully built window.
        imgPicture_->setPixmap(QPixmap::fromImage(animation_.currentImage()));
      }) {
  setObjectName("QVAboutVC");
  setAttribute(Qt::WA_DeleteOnClose);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(14);
  imgPicture_ = new QLabel(this);
  imgPicture_->setAlignment(Qt::AlignCenter);
  lblAbout_ = new QLabel(this);
  // Markup characters such as "<" in the text appear as written instead of being read as rich
  // text.
  lblAbout_->setTextFormat(Qt::PlainText);
  lblAbout_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblAbout_->setWordWrap(true);
  lblAbout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblAbout_->setMinimumWidth(340);
  layout->addWidget(imgPicture_);
  layout->addWidget(lblAbout_);
}

void QVAboutVC::configure(const QString &framePrefix, const QString &text, const QString &title) {
  setWindowTitle(title);
  lblAbout_->setText(text);
  animation_.load(framePrefix, devicePixelRatioF());
  animation_.rewind();
  const bool shown = animation_.frameCount() > 0;
  // A hidden label takes no room in the layout, so without frames the text stands alone.
  imgPicture_->setVisible(shown);
  // The first frame is set at once, not at the next tick, so that adjustSize() in show() already
  // measures the picture.
  if (shown)
    imgPicture_->setPixmap(QPixmap::fromImage(animation_.currentImage()));
  animation_.start();
}

QVAboutVC *QVAboutVC::show(const std::string &videoResourceName, const std::string &aboutString,
                           const std::vector<std::string> &titles) {
  const std::string version = QCoreApplication::applicationVersion().toStdString();
  const std::string text = strUt_searchAndReplace(aboutString, "%VERSION%", version);
  QString title;
  for (const std::string &t : titles)
    if (!t.empty()) {
      title = QString::fromStdString(t);
      break;
    }
  if (title.isEmpty())
    title = QStringLiteral("About ") + QCoreApplication::applicationName();
  QVAboutVC *about = g_about;
  if (!about) {
    about = new QVAboutVC(QVWindows::mainWindow());
    g_about = about;
  }
  // Runs for a new and an already open window alike, so a second call replaces text, title and
  // frames in place.
  about->configure(QString::fromStdString(videoResourceName) + "_", QString::fromStdString(text),
                   title);
  // Must follow configure(): the size depends on the text and picture just set.
  about->adjustSize();
  about->QDialog::show();
  about->raise();
  about->activateWindow();
  return about;
}

std::string QVAboutVC::bundledAboutText() {
  // This path is opened directly, not through Draw's getters, which register the resources
  // themselves; unregistered, the file would not be found and the text would come back empty.
  Draw::registerResources();
  QFile f(QStringLiteral(":/text/TX_About.txt"));
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return f.readAll().toStdString();
}

QVAboutVC *QVAboutVC::shared() {
  return g_about;
}

QString QVAboutVC::aboutText() const {
  return lblAbout_->text();
}

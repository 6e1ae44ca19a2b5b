// SPDX-License-Identifier: Apache-2.0
// The review of a batch.
#include "app/FCBatchReviewVC.h"
#include "kits/widgets/QVElidedLabel.h"

#include "kits/common/XMain.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCNotifications.h"
#include "session/FCSession.h"
#include "ui/FCSelection.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetBarVC.h"
#include "ui/views/FCCropCommand.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Every crop picture is scaled to this height and its width follows the crop's shape; the scroll
// area's fixed height is derived from it too.
constexpr int kCropHeight = 84;

// The path's raw bytes go through QFile::decodeName, so the name is read in the file system's
// encoding rather than assumed to be UTF-8. The result is for display only; the maps stay keyed by
// the path itself.
QString fileName(const fs::path &url) {
  return QFile::decodeName(QByteArray::fromStdString(url.filename().string()));
}
} // namespace

// index counts from 0, so index 1 of 5 reads "Photo 2 of 5". The file name is substituted last: a
// "%1" inside it is then not taken for a placeholder.
QString FCBatchReviewVC::positionText(int index, int count, const fs::path &url) {
  return tr("Photo %1 of %2: %3").arg(index + 1).arg(count).arg(fileName(url));
}

// Builds the widgets, connects the signals and then shows photo 0. showPhoto has to come last,
// because it writes to the label, buttons and crop row and may already call open_, before start()
// has made the dialog visible.
FCBatchReviewVC::FCBatchReviewVC(std::vector<fs::path> urls, Open open, ExportAll exportAll,
                                 QWidget *parent)
    : QDialog(parent), urls_(std::move(urls)), open_(std::move(open)),
      exportAll_(std::move(exportAll)) {
  setObjectName("FCBatchReviewVC");
  setWindowTitle(tr("Review Batch"));
  // Beside the main window, which stays usable: the crops are adjusted there.
  setWindowFlag(Qt::Tool, true);
  setModal(false);

  lblPosition = new QVElidedLabel(this); // a long file name loses its middle, with a tooltip
  lblPosition->setObjectName("lblPosition");
  QFont bold = lblPosition->font();
  bold.setBold(true);
  lblPosition->setFont(bold);
  auto *hint = new QLabel(tr("Adjust any crop in the main window (click one below to show it), "
                             "then go on. Export All writes every photo as you left it."),
                          this);
  hint->setWordWrap(true);

  // Created without a parent because setWidget below hands it to the scroll area, which then owns
  // it.
  crops = new QWidget;
  crops->setObjectName("crops");
  cropRow_ = new QHBoxLayout(crops);
  cropRow_->setContentsMargins(4, 4, 4, 4);
  cropRow_->setSpacing(6);
  auto *scroll = new QScrollArea(this);
  scroll->setWidget(crops);
  scroll->setWidgetResizable(true);
  // 84 + 40 = 124 pixels. The vertical scroll bar is switched off, so a caption or margin that
  // needs more than the extra 40 would be cut off.
  scroll->setFixedHeight(kCropHeight + 40);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  btnPrevious = new QPushButton(tr("‹ &Previous"), this);
  btnPrevious->setObjectName("btnPrevious");
  btnNext = new QPushButton(tr("&Next ›"), this);
  btnNext->setObjectName("btnNext");
  btnExportAll = new QPushButton(tr("&Export All"), this);
  btnExportAll->setObjectName("btnExportAll");
  btnExportAll->setDefault(true);
  btnCancel = new QPushButton(tr("Cancel"), this);
  btnCancel->setObjectName("btnCancel");
  connect(btnPrevious, &QPushButton::clicked, this, &FCBatchReviewVC::btnPreviousPressed);
  connect(btnNext, &QPushButton::clicked, this, &FCBatchReviewVC::btnNextPressed);
  connect(btnExportAll, &QPushButton::clicked, this, &FCBatchReviewVC::btnExportAllPressed);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnPrevious);
  buttons->addWidget(btnNext);
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnExportAll);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lblPosition);
  layout->addWidget(hint);
  layout->addWidget(scroll);
  layout->addLayout(buttons);
  setMinimumWidth(560);

  // The crops follow every change: a new photo analysed, a crop moved, another size shown.
  refresh_.setSingleShot(true);
  // Each start() restarts the single shot, so a stream of changes while a crop is dragged ends in
  // one rebuild, 100 ms after the last of them. The delay also keeps a crop button from being
  // deleted inside its own clicked signal when the click raises one of these notifications.
  refresh_.setInterval(100);
  connect(&refresh_, &QTimer::timeout, this, &FCBatchReviewVC::refreshCrops);
  if (FCSourceImageVC *source = FCSourceImageVC::shared())
    connect(source, &FCSourceImageVC::imageAnalysed, this, &FCBatchReviewVC::photoAnalysed);
  // The notification lambdas hold a guarded pointer and test it right before use, so one that runs
  // after the dialog is gone does nothing.
  QPointer<FCBatchReviewVC> self(this);
  for (const char *keyword :
       {FCNotification::kTargetRectChanged, FCNotification::kImageAnalyzed,
        FCNotification::kTargetListSelected, FCNotification::kTargetListChanged})
    subscriptions_.push_back(std::make_unique<QVNotify::Subscription>(keyword, [self] {
      XMain::execute(true, [self] {
        if (self)
          self->refresh_.start();
      });
    }));
  showPhoto(0);
}

FCBatchReviewVC *FCBatchReviewVC::start(std::vector<fs::path> urls, Open open,
                                        ExportAll exportAll) {
  auto *vc = new FCBatchReviewVC(std::move(urls), std::move(open), std::move(exportAll),
                                 QVWindows::mainWindow());
  vc->setAttribute(Qt::WA_DeleteOnClose);
  // Along the foot of the main window, clear of the photo's middle and of the preview.
  if (const QWidget *main = vc->parentWidget()) {
    // The size must be settled before the position is computed from it. With a main window 1000
    // wide at x 100 and a dialog 560 wide, x becomes 100 + 220 = 320.
    vc->adjustSize();
    const QRect frame = main->geometry();
    vc->move(frame.left() + (frame.width() - vc->width()) / 2, frame.bottom() - vc->height() - 24);
  }
  vc->QDialog::show();
  return vc;
}

// Makes a photo the current one and asks open_ to load it. index_, buttons and row are updated
// first, so a refusal that arrives during the open_ call already finds the right photo current.
// Success is reported elsewhere, through photoAnalysed.
void FCBatchReviewVC::showPhoto(int index) {
  if (urls_.empty())
    return;
  index_ = std::clamp(index, 0, int(urls_.size()) - 1);
  lblPosition->setText(positionText(index_, int(urls_.size()), urls_[std::size_t(index_)]));
  lblPosition->setToolTip(lblPosition->text());
  refreshButtons();
  refreshCrops();
  const fs::path url = urls_[std::size_t(index_)];
  if (broken_.count(url) || !open_)
    return;
  // The refusal may come after the review was closed, hence the guarded pointer and the path
  // captured by value.
  QPointer<FCBatchReviewVC> self(this);
  open_(url, [self, url](const std::string &why) {
    if (self)
      self->photoRefused(url, why);
  });
}

// With photos 1 and 2 of 0 to 4 broken, neighbour(0, +1) gives 3 and neighbour(3, -1) gives 0.
// step must not be 0, or the loop would stay on a broken index.
int FCBatchReviewVC::neighbour(int index, int step) const {
  for (int i = index + step; i >= 0 && i < int(urls_.size()); i += step)
    if (!broken_.count(urls_[std::size_t(i)]))
      return i;
  return -1;
}

// Depends on index_ and broken_, so it has to be called after a change to either.
void FCBatchReviewVC::refreshButtons() {
  btnPrevious->setEnabled(neighbour(index_, -1) >= 0);
  btnNext->setEnabled(neighbour(index_, +1) >= 0);
}

// The buttons are refreshed even when the user has moved on, since a refused photo may be the
// neighbour they lead to. The row is rebuilt only if the refused photo is still the current one.
void FCBatchReviewVC::photoRefused(const fs::path &url, const std::string &why) {
  broken_[url] = why;
  refreshButtons();
  if (index_ >= 0 && urls_[std::size_t(index_)] == url)
    refreshCrops();
}

// Runs for any photo analysed in the main window, so photos outside the review are turned away
// first.
void FCBatchReviewVC::photoAnalysed() {
  const FCSessionPtr session = FCSession::current();
  if (!session || std::find(urls_.begin(), urls_.end(), session->sourceImageURL) == urls_.end())
    return;
  broken_.erase(session->sourceImageURL); // it opens after all
  if (const auto kept = adjustments_.find(session->sourceImageURL); kept != adjustments_.end())
    for (const auto &[id, crop] : kept->second)
      if (const FCTargetPtr t = FCSession::targetById(id)) {
        t->zoom = crop.zoom;
        t->customCenter = crop.customCenter;
      }
  // Set only after the crops are back: from here on keepAdjustments accepts this session. Set
  // earlier, automatic crops could be read as the user's choice and replace the kept ones.
  shown_ = session;
  refreshButtons();
  refresh_.start();
}

// Reads the crops of the current session into adjustments_. It must run before another photo is
// opened and before the export takes its copy.
void FCBatchReviewVC::keepAdjustments() {
  const FCSessionPtr session = FCSession::current();
  // A photo still opening (or one that did not open) shows the automatic crops, or another
  // photo's: nothing of it is kept, and what was kept of it stays.
  if (!session || session != shown_.lock())
    return;
  std::map<std::string, FCCropAdjustment> kept;
  for (const FCTargetPtr &t : FCSession::targetList())
    if (t && t->targetSize && t->image && !(FCCropState::of(*t) == FCCropState::automatic(*t)))
      kept[t->targetSize->id] = FCCropAdjustment{t->zoom, t->customCenter};
  // The entry is replaced as a whole, and dropped when every crop is back at its automatic place.
  // Otherwise the export would still get a crop the user has since undone.
  if (kept.empty())
    adjustments_.erase(session->sourceImageURL);
  else
    adjustments_[session->sourceImageURL] = std::move(kept);
}

void FCBatchReviewVC::btnPreviousPressed() {
  keepAdjustments();
  if (const int i = neighbour(index_, -1); i >= 0)
    showPhoto(i);
}

void FCBatchReviewVC::btnNextPressed() {
  keepAdjustments();
  if (const int i = neighbour(index_, +1); i >= 0)
    showPhoto(i);
}

// What the export needs is copied into locals first, so nothing after accept() touches a member.
void FCBatchReviewVC::btnExportAllPressed() {
  keepAdjustments();
  const auto exportAll = exportAll_;
  const auto urls = urls_;
  auto adjustments = adjustments_;
  accept(); // deletes this (WA_DeleteOnClose) once control returns to the event loop
  if (exportAll)
    exportAll(urls, std::move(adjustments));
}

// Rebuilds the row from nothing in one of three states: the crops of the current photo, the reason
// it did not open, or a waiting text.
void FCBatchReviewVC::refreshCrops() {
  while (QLayoutItem *item = cropRow_->takeAt(0)) {
    // takeAt hands over the item but not its widget, so both are deleted; for the stretch,
    // widget() is null. Deleting at once, not later, matters to the findChild below, which would
    // otherwise still find an old lblNotOpened.
    delete item->widget();
    delete item;
  }
  const FCSessionPtr session = FCSession::current();
  FCSourceImageVC *source = FCSourceImageVC::shared();
  // While the next photo loads, the session may still be the previous photo's. Comparing the paths
  // keeps its crops from appearing under the new name.
  const bool onShow =
      session && index_ >= 0 && session->sourceImageURL == urls_[std::size_t(index_)];
  if (onShow && source && source->imgSourceImage->hasPixels()) {
    // Cut from the picture on show (a reduced copy): enough for a glance, and instant.
    const QImage &picture = source->imgSourceImage->picture();
    // Crop rectangles are in full-image pixels, the picture is smaller. With 1500 of 6000 pixels
    // the scale is 0.25, and a crop at (400, 200) of 2000 x 1000 is cut at (100, 50) with 500 x
    // 250. The floor of 1.0 prevents a division by zero.
    const double scale =
        picture.width() / std::max(1.0, source->imgSourceImage->imageSize().width());
    const FCTargetPtr current = FCSession::currentTarget();
    for (const FCTargetPtr &t : FCSession::getSelectedTargets()) {
      if (!t || !t->targetSize)
        continue;
      const QRectF r = t->getFinalCropRect();
      // toAlignedRect rounds outwards and can reach a pixel past the edge, which the intersection
      // takes off again.
      const QRect px = QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale)
                           .toAlignedRect()
                           .intersected(picture.rect());
      auto *b = new QToolButton(crops);
      b->setObjectName(QString::fromStdString("crop_" + t->targetSize->id));
      b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      const QImage cut = picture.copy(px).scaledToHeight(kCropHeight, Qt::SmoothTransformation);
      b->setIcon(QPixmap::fromImage(cut));
      b->setIconSize(cut.size());
      b->setText(FCTargetBarVC::tabTitle(*t->targetSize));
      b->setCheckable(true);
      b->setChecked(current == t);
      b->setAutoRaise(true);
      b->setToolTip(QString::fromStdString(t->targetSize->title));
      // The click handler captures the id, not the target, so the button does not keep a target
      // alive.
      const std::string id = t->targetSize->id;
      connect(b, &QToolButton::clicked, b, [id] { fcMakeCurrent(id); });
      cropRow_->addWidget(b);
    }
  } else if (const auto broken =
                 index_ >= 0 ? broken_.find(urls_[std::size_t(index_)]) : broken_.end();
             broken != broken_.end()) {
    auto *why = new QLabel(tr("This photo does not open: %1. Next and Previous pass over it, "
                              "and Export All skips it.")
                               .arg(QString::fromStdString(broken->second)),
                           crops);
    why->setObjectName("lblNotOpened");
    why->setWordWrap(true);
    // The reason is shown literally, so characters such as "<" in it are not read as markup.
    why->setTextFormat(Qt::PlainText);
    cropRow_->addWidget(why, 1); // the row's whole width: the reason is read, not glanced at
  } else {
    auto *waiting = new QLabel(tr("Opening the photo…"), crops);
    cropRow_->addWidget(waiting);
  }
  // The stretch pushes crops or the waiting text to the left; the refusal text goes without it to
  // have the full width.
  if (!crops->findChild<QLabel *>("lblNotOpened"))
    cropRow_->addStretch(1);
  // Opening a photo brings the main window to the front; the review stays in sight over it.
  if (isVisible())
    raise();
}

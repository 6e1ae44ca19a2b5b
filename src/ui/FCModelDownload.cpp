// SPDX-License-Identifier: Apache-2.0
#include "ui/FCModelDownload.h"

#include "kits/common/Prefs.h"
#include "kits/common/XMain.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <memory>

using qvvision::Models;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

// Size, licence, repository and every lookup here go through this one spec. The id must be one
// ModelStore::spec knows, since its result is dereferenced directly.
const ModelSpec &detr() {
  return *ModelStore::spec("detr-resnet-50");
}

// Rounds to the nearest million bytes: 166500000 gives "167 MB", while 499999 gives "0 MB".
QString megabytes(std::uint64_t bytes) {
  return QString::number((bytes + 500000) / 1000000) + " MB";
}

// Runs work on a pool thread: the pool is waited for before the program ends, so no work
// outlives the objects it reports to.
void aside(std::function<void()> work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

// Call on the main thread, since it builds a dialog. The fetch runs on the pool and returns
// through XMain::execute, for progress and for the end. The static connection is made on the first
// call only, so later downloads add no more quit handlers.
void download(QPointer<QWidget> window) {
  // A program that quits ends the download rather than wait for it.
  static const QMetaObject::Connection onQuit = QObject::connect(
      qApp, &QCoreApplication::aboutToQuit, [] { ModelStore::setDownloadsCancelled(true); });
  (void)onQuit;
  // The bar counts thousandths because the dialog takes int while byte counts are 64-bit. Its
  // button is not wired to the store, so pressing it does not cancel the fetch.
  auto *progress = new QProgressDialog(
      QObject::tr("Downloading the object detector (%1) from %2…")
          .arg(megabytes(detr().size), QString::fromStdString(ModelStore::endpoint())),
      QObject::tr("Hide"), 0, 1000, window);
  progress->setWindowTitle(QObject::tr("Object Detector"));
  progress->setMinimumDuration(0);
  // With auto-close or auto-reset left on, reaching 1000 would reset the dialog while obtain may
  // still be working; the end handler removes it instead.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // The dialog is a child of window and can be destroyed with it during the fetch, so each handler
  // tests this pointer first.
  QPointer<QProgressDialog> shown(progress);
  aside([shown] {
    // Starts at -1 so that a first report of 0 still gets through.
    auto last = std::make_shared<std::atomic<int>>(-1);
    const auto found =
        ModelStore::obtain(detr(), true, [shown, last](std::uint64_t done, std::uint64_t total) {
          // An unknown total (0) shows as 0, and done is capped at total: 83 of 166 million bytes
          // gives 500, never more than 1000.
          const int permille = total ? int(1000 * std::min(done, total) / total) : 0;
          // Many small reports within the same thousandth cost the main thread one update.
          if (last->exchange(permille) == permille)
            return;
          XMain::execute(true, [shown, permille] {
            if (shown)
              shown->setValue(permille);
          });
        });
    XMain::execute(true, [shown, found] {
      // deleteLater waits for the event loop, so the dialog still exists when its parent is read
      // for the warning below.
      if (shown)
        shown->deleteLater();
      if (found.ok()) {
        Models::retryMissing(); // the next photo is analysed with it
        return;
      }
      if (QCoreApplication::closingDown())
        return;
      QMessageBox::warning(shown ? shown->parentWidget() : nullptr, QObject::tr("Object Detector"),
                           QObject::tr("The object detector could not be downloaded: %1\nThe "
                                       "classical detectors are used.")
                               .arg(QString::fromStdString(found.problem)));
    });
  });
}

void ask(QPointer<QWidget> window) {
  if (!window)
    return;
  const ModelSpec &spec = detr();
  QMessageBox box(QMessageBox::Question, QObject::tr("Download the Object Detector?"),
                  QObject::tr("Tavolux finds people, cats, dogs and other objects best with a "
                              "learned model: %1 (%2, licence %3), downloaded once from %4 into "
                              "%5.\n\nWithout it the classical detectors are used. You can "
                              "fetch it later with \"tavolux-cli --fetch-models\".")
                      .arg(QString::fromStdString(spec.repo), megabytes(spec.size),
                           QString::fromStdString(spec.licence),
                           QString::fromStdString(ModelStore::endpoint()),
                           QString::fromStdString(ModelStore::hubCache().string())),
                  QMessageBox::Yes | QMessageBox::No, window);
  box.setWindowModality(Qt::WindowModal);
  box.setDefaultButton(QMessageBox::Yes);
  // Dismissing the box with Escape counts as No, and that answer is stored too, which ends later
  // offers.
  const bool yes = box.exec() == QMessageBox::Yes;
  prefs_setValueString(FCModelDownload::kAnswerKey, yes ? "yes" : "no");
  if (window)
    window->activateWindow();
  if (yes)
    download(window);
}

} // namespace

// Settings and the stored answer are checked first, so a refusal costs no lookup. The search for
// the model then runs on the pool, and only a missing model leads back to the main thread.
void FCModelDownload::offerIfMissing(QWidget *window) {
  if (ModelStore::offline() || !Models::learnedEnabled())
    return;
  const std::string answer = prefs_getValueString(kAnswerKey, "");
  if (answer == "no")
    return;
  QPointer<QWidget> w(window);
  aside([w, answer] {
    if (ModelStore::locate(detr()).ok())
      return;
    XMain::execute(true, [w, answer] {
      // Asked once: a user who said yes and lost the model (a cleaned cache) gets it again
      // without a question.
      if (answer == "yes")
        download(w);
      else
        ask(w);
    });
  });
}

// The text is put together on the pool and delivered on the main thread; done is dropped if
// context has been destroyed by then. why holds the model's path when found, the store's problem
// when not, and stays empty when learned models are turned off.
void FCModelDownload::describeDetectors(
    QObject *context, std::function<void(const QString &text, const QString &why)> done) {
  QPointer<QObject> alive(context);
  aside([alive, done = std::move(done)] {
    QString text, why;
    const QString repo = QString::fromStdString(detr().repo);
    if (!Models::learnedEnabled()) {
      text = QObject::tr("Detectors: classical only; the learned model is turned off.");
    } else if (const auto found = ModelStore::locate(detr()); found.ok()) {
      text = QObject::tr("Detectors: %1 and the classical ones.").arg(repo);
      why = QString::fromStdString(found.path.string());
    } else {
      text = QObject::tr("Detectors: classical only; %1 is not available.").arg(repo);
      why = QString::fromStdString(found.problem);
    }
    XMain::execute(true, [alive, done, text, why] {
      if (alive)
        done(text, why);
    });
  });
}

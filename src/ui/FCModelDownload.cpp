// SPDX-License-Identifier: Apache-2.0
#include "ui/FCModelDownload.h"

#include "kits/common/Prefs.h"
#include "kits/common/XMain.h"
#include "kits/vision/QVVisionModels.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

using qvvision::DownloadPace;
using qvvision::Models;
using qvvision::ModelSpec;
using qvvision::ModelStore;

namespace {

QString megabytes(std::uint64_t bytes) {
  return QString::number((bytes + 500000) / 1000000) + " MB";
}

QString text(const std::string &s) {
  return QString::fromStdString(s);
}

// The host a model comes from, for people; the whole address is in the details.
QString host(const ModelSpec &spec) {
  const QUrl url(text(ModelStore::source(spec)));
  return url.host().isEmpty() ? url.toString() : url.host();
}

// Runs work on a pool thread: the pool is waited for before the program ends, so no work
// outlives the objects it reports to.
void aside(std::function<void()> work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

// The models that cannot be had without a download (off the main thread: looks files up).
std::vector<ModelSpec> missingModels() {
  std::vector<ModelSpec> out;
  for (const ModelSpec &spec : ModelStore::known())
    if (!ModelStore::locate(spec).ok())
      out.push_back(spec);
  return out;
}

// What the models' download has done so far, shared between the download's thread and the
// dialog's updates on the main thread.
struct Shared {
  std::mutex mutex;
  int index = 0; // of the model being downloaded
  std::uint64_t before = 0, done = 0, total = 0;
  std::string notice;
  std::atomic<bool> queued{false};
};

} // namespace

QString FCModelDownload::modelFolder() {
  return QString::fromStdString(prefs_getValueString(kFolderKey, ""));
}

void FCModelDownload::applyModelFolder() {
  ModelStore::setUserFolder(modelFolder().toStdString());
}

void FCModelDownload::setModelFolder(const QString &folder) {
  prefs_setValueString(kFolderKey, folder.toStdString());
  applyModelFolder();
  Models::retryMissing();
}

void FCModelDownload::downloadModels(QWidget *window, std::vector<ModelSpec> models) {
  if (models.empty())
    return;
  // A program that quits ends the download rather than wait for it.
  static const QMetaObject::Connection onQuit = QObject::connect(
      qApp, &QCoreApplication::aboutToQuit, [] { ModelStore::setDownloadsCancelled(true); });
  (void)onQuit;
  std::uint64_t total = 0;
  for (const ModelSpec &m : models)
    total += m.size;
  auto *progress = new QProgressDialog(QString(), QObject::tr("Hide"), 0, 1000, window);
  progress->setObjectName("FCModelDownloadProgress");
  progress->setWindowTitle(QObject::tr("Learned Models"));
  progress->setMinimumDuration(0);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setMinimumWidth(460);
  progress->setMaximumWidth(620);
  // A reason can be long: the label wraps rather than widen the dialog past the screen.
  if (auto *label = progress->findChild<QLabel *>())
    label->setWordWrap(true);
  progress->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QProgressDialog> shown(progress);
  auto shared = std::make_shared<Shared>();
  shared->total = total;
  // The label: which model, from where, the share done, the rate and the time left.
  auto pace = std::make_shared<DownloadPace>();
  auto update = [shown, shared, pace, models] {
    shared->queued = false;
    if (!shown)
      return;
    std::lock_guard lock(shared->mutex);
    const ModelSpec &m = models[size_t(std::min<int>(shared->index, int(models.size()) - 1))];
    const std::uint64_t all = shared->before + shared->done;
    pace->add(all);
    QString label = QObject::tr("Downloading %1 (%2 of %3, %4) from %5…")
                        .arg(text(m.repo))
                        .arg(shared->index + 1)
                        .arg(models.size())
                        .arg(megabytes(m.size), host(m));
    const std::string paced = pace->text(shared->total);
    label += "\n" + QObject::tr("%1 of %2").arg(megabytes(all), megabytes(shared->total));
    if (!paced.empty())
      label += ", " + text(paced);
    if (!shared->notice.empty())
      label += "\n" + text(shared->notice);
    shown->setLabelText(label);
    shown->setValue(shared->total ? int(1000 * std::min(all, shared->total) / shared->total) : 0);
  };
  update();
  aside([shown, shared, models, update] {
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < models.size(); ++i) {
      {
        std::lock_guard lock(shared->mutex);
        shared->index = int(i);
        shared->done = 0;
        shared->notice.clear();
      }
      const ModelSpec &spec = models[i];
      const auto found = ModelStore::obtain(
          spec, true,
          [shared, update](std::uint64_t done, std::uint64_t) {
            {
              std::lock_guard lock(shared->mutex);
              shared->done = done;
            }
            if (!shared->queued.exchange(true))
              XMain::execute(true, update);
          },
          [shared, update](const std::string &notice) {
            {
              std::lock_guard lock(shared->mutex);
              shared->notice = notice;
            }
            XMain::execute(true, update);
          });
      {
        // The bar counts what came; a model that did not leaves its share out.
        std::lock_guard lock(shared->mutex);
        if (found.ok())
          shared->before += spec.size;
        shared->done = 0;
      }
      if (!found.ok()) {
        // The address is in the question's details: the reason alone, short enough to read.
        std::string why = found.problem;
        const std::string from = " (" + ModelStore::source(spec) + ")";
        if (const size_t at = why.find(from); at != std::string::npos)
          why.erase(at, from.size());
        failed.push_back(spec.repo + ": " + why);
      }
    }
    XMain::execute(true, [shown, failed, update] {
      Models::retryMissing(); // the next photo is analysed with what came
      if (!shown || QCoreApplication::closingDown())
        return;
      update();
      // The end is shown in the same dialog, until its user closes it.
      QString end;
      if (failed.empty()) {
        end = QObject::tr("Done: the learned models are in place; the next photo is analysed "
                          "with them.");
      } else {
        end = QObject::tr("Not downloaded:");
        for (const std::string &f : failed)
          end += "\n" + text(f);
        end += "\n" + QObject::tr("The classical detectors take their place.");
      }
      shown->setLabelText(end);
      if (failed.empty())
        shown->setValue(shown->maximum());
      shown->setCancelButtonText(QObject::tr("Close"));
      QObject::connect(shown, &QProgressDialog::canceled, shown, &QObject::deleteLater);
      shown->show();
    });
  });
}

namespace {

// The one question for every missing model; true when the user said yes.
bool ask(QWidget *window, const std::vector<ModelSpec> &models) {
  QString list, details;
  std::uint64_t total = 0;
  for (const ModelSpec &m : models) {
    total += m.size;
    list += QObject::tr("\n• %1: %2 (%3, licence %4), from %5 into %6")
                .arg(text(m.purpose), text(m.repo), megabytes(m.size), text(m.licence), host(m),
                     text(ModelStore::keptIn(m).string()));
    details += text(m.repo) + "\n  " + text(ModelStore::source(m)) + "\n  SHA-256 " +
               text(m.sha256) + "\n";
  }
  QMessageBox box(QMessageBox::Question, QObject::tr("Download the Learned Models?"),
                  QObject::tr("Tavolux finds faces, people, pets and other objects best with "
                              "learned models, downloaded once (%1 in all):%2\n\nWithout them "
                              "the classical detectors are used. You can download them later "
                              "from the Analysis settings, or with \"tavolux-cli "
                              "--fetch-models\".")
                      .arg(megabytes(total), list),
                  QMessageBox::Yes | QMessageBox::No, window);
  box.setObjectName("FCModelDownloadQuestion");
  box.setDetailedText(details);
  box.setWindowModality(Qt::WindowModal);
  box.setDefaultButton(QMessageBox::Yes);
  const bool yes = box.exec() == QMessageBox::Yes;
  prefs_setValueString(FCModelDownload::kAnswerKey, yes ? "yes" : "no");
  if (window)
    window->activateWindow();
  return yes;
}

} // namespace

void FCModelDownload::offerIfMissing(QWidget *window) {
  if (ModelStore::offline() || !Models::learnedEnabled())
    return;
  const std::string answer = prefs_getValueString(kAnswerKey, "");
  if (answer == "no")
    return;
  QPointer<QWidget> w(window);
  aside([w, answer] {
    std::vector<ModelSpec> missing = missingModels();
    if (missing.empty())
      return;
    XMain::execute(true, [w, answer, missing] {
      if (!w)
        return;
      // Asked once: a user who said yes and lost a model (a cleaned cache) gets it again
      // without a question.
      if (answer == "yes" || ask(w, missing))
        downloadModels(w, missing);
    });
  });
}

void FCModelDownload::offerNow(QWidget *window, std::function<void(bool started)> done) {
  QPointer<QWidget> w(window);
  aside([w, done = std::move(done)] {
    std::vector<ModelSpec> missing = missingModels();
    XMain::execute(true, [w, done, missing] {
      const bool yes = w && !missing.empty() && ask(w, missing);
      if (yes)
        downloadModels(w, missing);
      if (done)
        done(yes);
    });
  });
}

void FCModelDownload::describeDetectors(
    QObject *context,
    std::function<void(const QString &text, const QString &why, bool missing)> done) {
  QPointer<QObject> alive(context);
  aside([alive, done = std::move(done)] {
    QStringList found, absent, why;
    for (const std::string &problem : ModelStore::folderProblems())
      why << text(problem);
    for (const ModelSpec &spec : ModelStore::known()) {
      const auto where = ModelStore::locate(spec);
      (where.ok() ? found : absent) << text(spec.repo);
      why << text(spec.repo) + ": " + text(where.ok() ? where.path.string() : where.problem);
    }
    const auto joined = [](const QStringList &names) {
      return names.size() <= 1
                 ? names.join(QString())
                 : names.mid(0, names.size() - 1).join(", ") + QObject::tr(" and ") + names.back();
    };
    QString line;
    bool missing = false;
    if (!Models::learnedEnabled()) {
      line = QObject::tr("Detectors: classical only; the learned models are turned off.");
    } else if (found.isEmpty()) {
      line = QObject::tr("Detectors: classical only; %1 %2 not available.")
                 .arg(joined(absent), absent.size() == 1 ? QObject::tr("is") : QObject::tr("are"));
      missing = true;
    } else {
      line = QObject::tr("Detectors: %1 and the classical ones").arg(found.join(", "));
      if (!absent.isEmpty())
        line +=
            QObject::tr("; %1 %2 not available")
                .arg(joined(absent), absent.size() == 1 ? QObject::tr("is") : QObject::tr("are"));
      line += ".";
      missing = !absent.isEmpty();
    }
    // A folder the user named that cannot serve is said on the line itself.
    for (const std::string &problem : ModelStore::folderProblems())
      line += "\n" + text(problem).left(1).toUpper() + text(problem).mid(1) + ".";
    const QString reasons = why.join("\n");
    const bool canFetch = missing && !ModelStore::offline();
    XMain::execute(true, [alive, done, line, reasons, canFetch] {
      if (alive)
        done(line, reasons, canFetch);
    });
  });
}

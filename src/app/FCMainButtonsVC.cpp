// SPDX-License-Identifier: Apache-2.0
// The Export button and the export run: the sheet opens on the main thread, the crops are
// written on a background thread, and a problem is told after the sheet has closed.
#include "app/FCMainButtonsVC.h"

#include "app/FCExportReportVC.h"
#include "kits/common/QVNotify.h"
#include "kits/common/Queue.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVWindows.h"
#include "model/FCNotifications.h"
#include "session/FCSession.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>

namespace {
FCMainButtonsVC *g_shared = nullptr;
}

FCMainButtonsVC *FCMainButtonsVC::shared() {
  return g_shared;
}

FCMainButtonsVC::FCMainButtonsVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCMainButtonsVC");
  btnExport = new QPushButton("Export", this);
  btnExport->setObjectName("btnExport");
  btnExport->setDefault(true);
  btnExport->setMinimumSize(140, 36);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 12);
  row->addStretch(1);
  row->addWidget(btnExport);
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportPressed(); });
  // The same rule as File > Export: there is something to export once an image is open, and
  // nothing after a batch, which leaves none open.
  btnExport->setEnabled(FCSession::current() != nullptr);
  QPointer<FCMainButtonsVC> self(this);
  QVNotify::observe(FCNotification::kNewImage, [self] {
    XMain::execute([self] {
      if (self)
        self->btnExport->setEnabled(true);
    });
  });
  QVNotify::observe(FCNotification::kBatchCompleted, [self] {
    XMain::execute(true, [self] {
      if (self)
        self->btnExport->setEnabled(false);
    });
  });
  g_shared = this;
}

FCMainButtonsVC::~FCMainButtonsVC() {
  if (g_shared == this)
    g_shared = nullptr;
}

void FCMainButtonsVC::btnExportPressed() {
  exportAllSizes();
}

std::string FCMainButtonsVC::exportProblemMessage(const FCExportReport &report) {
  std::string message = "No crops were written: " + report.problem + ".";
  switch (report.problemCode) {
  case FCExportProblem::noDestinationFolder:
    message += "\n\nChoose a destination folder in Preferences, or export next to the source.";
    break;
  case FCExportProblem::none:
  case FCExportProblem::nothingSelected:
  case FCExportProblem::subfolderRefused:
  case FCExportProblem::destinationNotCreated:
    break;
  }
  return message;
}

namespace {
// The export thread's own progress receiver: it shares nothing with the panel, which may be
// gone before the thread ends (the window closed during an export).
class ExportStatus : public QVProgress {
public:
  void progress(const std::optional<std::string> &status, double) override {
    QVProgressVC::setStatus(status.value_or(""));
  }
};
} // namespace

void FCMainButtonsVC::exportAllSizes(std::function<void(bool allWritten)> then) {
  QPointer<FCMainButtonsVC> self(this);
  QVProgressVC::showAsModal(
      "Progress", "Exporting Images...", "", QVProgressVC::commonProgressImagePrefix(),
      [self, then] {
        auto receiver = std::make_shared<ExportStatus>(); // owned by the thread
        Queue::execute(false, [receiver, self, then] {
          FCExportReport report;
          fs::path folder;
          bool ran = false;
          if (const FCSessionPtr session = FCSession::current()) {
            report = session->exportAllSizes(receiver.get());
            ran = true;
            if (report.problemCode == FCExportProblem::none)
              folder = session->getDestinationFolder().value_or(fs::path());
          }
          QVProgressVC::hide([report, folder, ran, self, then] {
            const bool allWritten = ran && report.ok();
            if (self)
              Q_EMIT self->exportFinished(allWritten);
            if (!ran) {
              if (then)
                then(false);
              return;
            }
            QDialog *shown = nullptr;
            if (report.problemCode != FCExportProblem::none) {
              auto *box = new QMessageBox(QMessageBox::Warning, "Tavolux",
                                          QString::fromStdString(exportProblemMessage(report)),
                                          QMessageBox::Ok, QVWindows::mainWindow());
              box->setObjectName("exportProblem");
              box->setAttribute(Qt::WA_DeleteOnClose);
              box->setWindowModality(Qt::WindowModal);
              box->open();
              shown = box;
            } else {
              // What was written, where, and what failed with its reason.
              shown = FCExportReportVC::showReport(report, folder);
            }
            if (then)
              QObject::connect(shown, &QDialog::finished, shown,
                               [then, allWritten] { then(allWritten); });
          });
        });
      });
}

void FCMainButtonsVC::progress(const std::optional<std::string> &status, double) {
  QVProgressVC::setStatus(status.value_or(""));
}

// The Export button and the export run: the sheet opens on the main thread, the crops are
// written on a background thread, and a problem is told after the sheet has closed.
#include "app/FCMainButtonsVC.h"

#include "kits/common/Queue.h"
#include "kits/widgets/QVProgressVC.h"
#include "kits/widgets/QVWindows.h"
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
  g_shared = this;
}

FCMainButtonsVC::~FCMainButtonsVC() {
  if (g_shared == this)
    g_shared = nullptr;
}

void FCMainButtonsVC::btnExportPressed() {
  exportAllSizes();
}

std::string FCMainButtonsVC::exportProblemMessage(const std::string &problem) {
  std::string message = "No crops were written: " + problem + ".";
  if (problem == "no destination folder set")
    message += "\n\nChoose a destination folder in Preferences, or export next to the source.";
  return message;
}

void FCMainButtonsVC::exportAllSizes() {
  QPointer<FCMainButtonsVC> self(this);
  QVProgressVC::showAsModal(
      "Progress", "Exporting Images...", "", QVProgressVC::commonProgressImagePrefix(), [self] {
        if (!self)
          return;
        QVProgress *receiver = self.data();
        Queue::execute(false, [receiver] {
          std::string problem;
          if (const FCSessionPtr session = FCSession::current())
            problem = session->exportAllSizes(receiver).problem;
          QVProgressVC::hide([problem] {
            if (problem.empty())
              return;
            auto *box = new QMessageBox(QMessageBox::Warning, "Tavolux",
                                        QString::fromStdString(exportProblemMessage(problem)),
                                        QMessageBox::Ok, QVWindows::mainWindow());
            box->setObjectName("exportProblem");
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
          });
        });
      });
}

void FCMainButtonsVC::progress(const std::optional<std::string> &status, double) {
  QVProgressVC::setStatus(status.value_or(""));
}

// SPDX-License-Identifier: Apache-2.0
// The main buttons panel: the Export button. It is also the progress receiver of the export,
// showing each size's title on the progress sheet as its crop is written.
#pragma once

#include "kits/common/QVProgress.h"
#include "session/FCSession.h"

#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class FCMainButtonsVC : public QWidget, public QVProgress {
  Q_OBJECT

public:
  explicit FCMainButtonsVC(QWidget *parent = nullptr);
  ~FCMainButtonsVC() override;

  // The panel that the Export menu command reaches; none before the first panel is made.
  static FCMainButtonsVC *shared();

  QPushButton *btnExport = nullptr;

  // Exports every selected size of the current image behind the progress sheet (the button
  // and the menu command). Without a current image the sheet opens and closes at once.
  void btnExportPressed();
  // then, when given, runs once the report (or the problem) the user is shown has been closed,
  // with whether every crop was written.
  void exportAllSizes(std::function<void(bool allWritten)> then = {});

  // QVProgress: the status line shows the text; the fraction is not shown.
  void progress(const std::optional<std::string> &status, double fraction) override;

  // What the user is told when an export could write nothing at all: the report's text, and
  // for a problem the user fixes in Preferences, where.
  static std::string exportProblemMessage(const FCExportReport &report);

Q_SIGNALS:
  // An export has ended (main thread): allWritten when every crop of the photo was written,
  // so that none of its adjustments is left unexported.
  void exportFinished(bool allWritten);
};

// SPDX-License-Identifier: Apache-2.0
// One row of the target list: the size's ratio drawn as a rectangle (thick light grey when the
// size is active, thin purple when not), its title, short ratio text and description, and the
// buttons to activate or deactivate, edit and remove it.
#pragma once

#include "kits/widgets/QVElidedLabel.h"
#include "model/QVTargetSize.h"
#include "ui/FCSelection.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;
class QVOverRectView;

class FCTargetListCellDelegate {
public:
  virtual ~FCTargetListCellDelegate() = default;
  // Removes the size after asking the user.
  virtual void removeTargetSize(const QVTargetSizePtr &targetSize) = 0;
  // Opens the editor on the size.
  virtual void editTargetSize(const QVTargetSizePtr &targetSize) = 0;
};

class FCTargetListCell : public QWidget {
  Q_OBJECT

public:
  explicit FCTargetListCell(QWidget *parent = nullptr);

  // The rectangle of a ratio in the unit square: as wide or as high as the square, centred.
  // A ratio that is not a positive finite number is drawn as the whole square.
  static QRectF ratioRectangle(float ratio);
  // Line width and colour of the outline for an active and an inactive size.
  static double ratioLineWidth(bool active);
  static QColor ratioColor(bool active);

  QVTargetSizePtr targetSize;
  FCTargetListCellDelegate *delegate = nullptr;

  // Redraws the row from targetSize.
  void updateCell();

  // Outlets.
  QVOverRectView *imgRatioRectangle = nullptr;
  QVElidedLabel *lblTitle = nullptr; // the texts lose their middle, never their end
  QLabel *lblRatio = nullptr;
  QVElidedLabel *lblDescription = nullptr;
  // Shown when the open photo gives fewer pixels than the size asks for.
  QVElidedLabel *lblNotice = nullptr;
  QCheckBox *btnActivate = nullptr;
  QToolButton *btnSettings = nullptr;
  QToolButton *btnDelete = nullptr;

  // Actions.
  void btnActivatePressed();
  void btnSettingsPressed();
  void btnDeletePressed();

  QSize sizeHint() const override;
  // The short ratio text, shown beside the title when it fits whole.
  QString ratioText() const { return ratioText_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void fitRatio();
  QString ratioText_;
};

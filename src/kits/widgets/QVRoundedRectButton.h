// SPDX-License-Identifier: Apache-2.0
// A push button drawn as a rounded rectangle, with a "selected" state of its own (filled with
// the highlight colour) that is independent of being pressed or checked.
#pragma once

#include <QPushButton>

class QVRoundedRectButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool selected READ selected WRITE setSelected)

public:
  explicit QVRoundedRectButton(const QString &text = QString(), QWidget *parent = nullptr);

  bool selected() const { return selected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  bool selected_ = false;
};

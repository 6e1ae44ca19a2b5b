// SPDX-License-Identifier: Apache-2.0
// A one-line label that never cuts its text at the end: narrower than its text, it shows the
// text without its middle ("Crop with 16:9 i…ard for videos") and the whole text is its
// tooltip. text() is always the whole text, so a change of width never loses it.
#pragma once

#include <QLabel>

class QVElidedLabel : public QLabel {
  Q_OBJECT

public:
  explicit QVElidedLabel(QWidget *parent = nullptr);
  explicit QVElidedLabel(const QString &text, QWidget *parent = nullptr);

  // The text as painted at the label's width: whole, or without its middle.
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

  // A few characters and "…": a layout may squeeze the label that far.
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;
};

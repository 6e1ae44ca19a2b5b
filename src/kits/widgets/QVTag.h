// SPDX-License-Identifier: Apache-2.0
// A small rounded badge showing one line of text centred in it: rounded border, optional
// filled background. While its text is empty it hides itself (unless autoHide is off).
// The badge's size comes from the layout (its size hint is its text's); the text keeps its
// natural size, centred, and loses its middle to a "…" when the badge is narrower.
//
// Every property change schedules a rebuild on the main thread (the last one wins).
// setText may be called from any thread: the value itself is handed to the main thread.
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QLabel>

class QVTag : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
  Q_PROPERTY(bool fill READ fill WRITE setFill)
  Q_PROPERTY(double radius READ radius WRITE setRadius)
  Q_PROPERTY(double border READ border WRITE setBorder)
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
  Q_PROPERTY(bool autoHide READ autoHide WRITE setAutoHide)

public:
  explicit QVTag(QWidget *parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString &text);
  void setText(const std::string &text) { setText(QString::fromStdString(text)); }
  // Point size of the label's font (the application font at that size).
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  // Background filled with color when true, transparent otherwise.
  bool fill() const { return fill_; }
  void setFill(bool fill);
  double radius() const { return radius_; }
  void setRadius(double radius);
  double border() const { return border_; }
  void setBorder(double border);
  // Border colour, and background colour when fill is set.
  QColor color() const { return color_; }
  void setColor(const QColor &color);
  QColor textColor() const { return textColor_; }
  void setTextColor(const QColor &color);
  bool autoHide() const { return autoHide_; }
  void setAutoHide(bool autoHide);

  // The label currently shown (replaced at every rebuild); none before the first.
  QLabel *labelView() const { return labelView_; }

  // Schedules a rebuild on the main thread.
  void refresh();
  // Reapplies style, label and visibility now (main thread).
  void rebuildTag();

  // The text's own width (plus the rounded ends); the least is a few characters and "…".
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Whether the text shown lacks its middle (the badge is narrower than the text).
  bool isElided() const;
  // text as shown in width: whole when it fits; a file name without part of its stem's middle
  // ("pet_c…elsea.png"); a text with numbers without some of the words between them, never
  // part of a number ("Crop…Size: 320 × 213 px"); any other text without its middle.
  static QString elidedText(const QString &text, const QFontMetrics &fm, int width);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void centreLabel();
  int padding() const;

  QString text_;
  double fontSize_ = 10.0;
  bool fill_ = false;
  double radius_ = 6.0;
  double border_ = 1.0;
  QColor color_ = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
  QColor textColor_ = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
  bool autoHide_ = true;
  QPointer<QLabel> labelView_;
};

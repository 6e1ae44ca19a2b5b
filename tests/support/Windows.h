// SPDX-License-Identifier: Apache-2.0
// The windows a widget test looks for: the visible sheet or question of a kind, answering the
// next modal question from a timer (its exec() blocks the test until then), a plain ground.
#pragma once

#include "support/TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <memory>

namespace TestEnv {

// The first visible window of type W, or null.
template <class W> W *visibleWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *window = qobject_cast<W *>(w); window && window->isVisible())
      return window;
  return nullptr;
}

// A plain white ground, so that what a widget paints stands out in a grab.
inline void whiteBackground(QWidget &w) {
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, Qt::white);
  w.setPalette(pal);
  w.setAutoFillBackground(true);
}

inline QMessageBox *openMessageBox() {
  return visibleWindow<QMessageBox>();
}

// Closes every visible dialog and lets the closing run.
inline void closeDialogs() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
      d->close();
  QApplication::processEvents();
}

// What the question showed, and the answer given.
struct AlertSeen {
  QString text;
  QString informativeText;
  QStringList buttons;
  QString defaultButton;
};

// Arms a timer that answers the next question by clicking the button titled answer; what the
// question showed is filled in when it is answered.
inline std::shared_ptr<AlertSeen> answerNextAlert(const QString &answer) {
  auto seen = std::make_shared<AlertSeen>();
  auto *timer = new QTimer(caseObject()); // gone with the case when no question comes
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, answer] {
    QMessageBox *box = openMessageBox();
    if (!box)
      return;
    seen->text = box->text();
    seen->informativeText = box->informativeText();
    seen->buttons.clear();
    for (QAbstractButton *b : box->buttons())
      seen->buttons << b->text();
    if (box->defaultButton())
      seen->defaultButton = box->defaultButton()->text();
    for (QAbstractButton *b : box->buttons())
      if (b->text() == answer) {
        timer->stop();
        timer->deleteLater();
        b->click();
        return;
      }
  });
  timer->start();
  return seen;
}

// How a question can be left without choosing a button.
enum class Dismiss { escapeKey, closeButton };

// Arms a timer that leaves the next question by Escape or by closing its window (what the
// title bar's close button does).
inline void dismissNextAlert(Dismiss how) {
  auto *timer = new QTimer(caseObject()); // gone with the case when no question comes
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, how] {
    QMessageBox *box = openMessageBox();
    if (!box)
      return;
    timer->stop();
    timer->deleteLater();
    if (how == Dismiss::escapeKey)
      QTest::keyClick(box, Qt::Key_Escape);
    else
      box->close();
  });
  timer->start();
}

// Ctrl + wheel over view at a point of it, notches of 15 degrees (positive: away from the user).
inline void ctrlWheel(QWidget *view, const QPointF &at, int notches) {
  QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &e);
}

// A left-button drag over view from a point by an offset, in steps moves.
inline void dragBy(QWidget *view, const QPointF &from, const QPointF &by, int steps) {
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from.toPoint());
  for (int i = 1; i <= steps; ++i) {
    const QPointF at = from + by * (double(i) / steps);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
  }
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, (from + by).toPoint());
}

} // namespace TestEnv

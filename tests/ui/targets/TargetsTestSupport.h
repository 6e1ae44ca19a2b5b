// Shared set-up of the target list, editor and bar tests: a clean list, selection and
// settings for each test, sizes made to order, and answering the modal question.
#pragma once

#include "kits/common/Prefs.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace targets_test {

inline QVTargetSizePtr makeSize(const std::string &id, const std::string &title, float ratio,
                                std::optional<std::string> displayRatio = std::nullopt) {
  return std::make_shared<QVTargetSize>(id, title, "", ratio, std::move(displayRatio), std::nullopt,
                                        "");
}

class CleanState : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::remove(QVTargetSizeList::listFile());
    QVTargetSizeList::resetForTesting();
    FCSession::resetForTesting();
    prefs_setStringList("FCSession.selectedTargetIdList", {});
    FCSettings::reloadCurrentForTesting();
  }
  void TearDown() override {
    // Sheets and windows left by a test must not answer for the next one.
    for (QWidget *w : QApplication::topLevelWidgets())
      w->deleteLater();
    QApplication::processEvents();
  }
};

// What the two-button question showed, and the answer given.
struct AlertSeen {
  QString text;
  QString informativeText;
  QStringList buttons;
  QString defaultButton;
};

// Arms a timer that answers the next modal question by clicking the button titled answer.
inline std::shared_ptr<AlertSeen> answerNextAlert(const QString &answer) {
  auto seen = std::make_shared<AlertSeen>();
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, answer] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box || !box->isVisible())
        continue;
      seen->text = box->text();
      seen->informativeText = box->informativeText();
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
    }
  });
  timer->start();
  return seen;
}

// How a question can be left without choosing a button.
enum class Dismiss { escapeKey, closeButton };

// Arms a timer that leaves the next modal question by Escape or by closing its window (what
// the title bar's close button does).
inline void dismissNextAlert(Dismiss how) {
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, how] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box || !box->isVisible())
        continue;
      timer->stop();
      timer->deleteLater();
      if (how == Dismiss::escapeKey)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        box->close();
      return;
    }
  });
  timer->start();
}

// The widgets that Tab reaches from start, following the focus chain within start's window.
inline std::set<QWidget *> tabReachable(QWidget *start) {
  std::set<QWidget *> reached;
  QWidget *window = start->window();
  QWidget *w = start;
  for (int i = 0; i < 500 && w && !reached.count(w); ++i) {
    reached.insert(w);
    do
      w = w->nextInFocusChain();
    while (w && w != start &&
           (!w->isVisibleTo(window) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()));
  }
  return reached;
}

inline std::string readListFile() {
  QFile f(QString::fromStdString(QVTargetSizeList::listFile().string()));
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return f.readAll().toStdString();
}

} // namespace targets_test

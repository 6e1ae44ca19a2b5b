// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the target list, editor and bar tests: a clean list, selection and
// settings for each test, sizes made to order, and answering the modal question.
#pragma once

#include "kits/common/Prefs.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"

#include "support/TestEnv.h"
#include "support/Windows.h"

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

// The list, the selection and the settings start clean in every case (the test main resets the
// process state after each one). Sheets and questions a case left are closed before the
// fixture's members go, since they may point into them.
class CleanState : public ::testing::Test {
protected:
  void TearDown() override { TestEnv::closeWindows(); }
};

// The questions are answered as in the other widget tests.
using TestEnv::AlertSeen;
using TestEnv::answerNextAlert;
using TestEnv::Dismiss;
using TestEnv::dismissNextAlert;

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

// SPDX-License-Identifier: Apache-2.0
// The whole main window for the tests of what a user does in it: the application's delegate
// with its menus, shown at a usual size, and the state the bar shows.
#pragma once

#include "UiFixtures.h"
#include "app/AppDelegate.h"
#include "app/TavoluxMainVC.h"
#include "kits/widgets/QVTabBarView.h"
#include "support/Windows.h"
#include "ui/targets/FCTargetBarVC.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    main = delegate->mainVC();
    delegate->mainWindow()->resize(1400, 900);
    delegate->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow()));
  }
  void TearDown() override {
    TestEnv::closeDialogs();
    delegate.reset();
    QApplication::processEvents();
  }

  QStringList barTitles() const {
    QStringList titles;
    if (QVTabBarView *tabs = main->targetBarVC->tabBar())
      for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabTitle(i);
    return titles;
  }
  QString barCurrent() const {
    QVTabBarView *tabs = main->targetBarVC->tabBar();
    return tabs && tabs->selectedIndex() >= 0 ? tabs->tabTitle(tabs->selectedIndex()) : QString();
  }

  std::unique_ptr<AppDelegate> delegate;
  TavoluxMainVC *main = nullptr;
};

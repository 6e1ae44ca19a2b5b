// SPDX-License-Identifier: Apache-2.0
// The window and the learned model: the one question, asked once and remembered, and the
// Analysis pane's line that says which detectors run.
#include "ui/FCModelDownload.h"
#include "kits/common/Prefs.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"
#include "ui/settings/FCAnalysisSettingsVC.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using qvvision::Models;
using qvvision::ModelStore;

class ModelDownload : public ::testing::Test {
protected:
  void SetUp() override {
    Models::setLearnedEnabled(true);
    // An empty cache of the test's own home; the hub is never reached (every answer is no).
    ::unsetenv("HF_HUB_OFFLINE");
    ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    window.resize(800, 600);
    window.show();
  }
  void TearDown() override {
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("HF_HUB_CACHE");
    Models::setLearnedEnabled(false);
  }
  // Whether a question came up within timeoutMs; answered with its No button.
  bool questionAnsweredNo(int timeoutMs) {
    bool asked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        asked = true;
        EXPECT_NE(box->text().indexOf("facebook/detr-resnet-50"), -1);
        EXPECT_NE(box->text().indexOf("167 MB"), -1);
        box->button(QMessageBox::No)->click();
      }
    });
    poll.start(20);
    TestEnv::waitFor([&] { return asked; }, timeoutMs);
    return asked;
  }
  QWidget window;
};

TEST_F(ModelDownload, AskedOnceAndTheAnswerKept) {
  FCModelDownload::offerIfMissing(&window);
  EXPECT_TRUE(questionAnsweredNo(10000));
  EXPECT_EQ(prefs_getValueString(FCModelDownload::kAnswerKey, ""), "no");
  FCModelDownload::offerIfMissing(&window);
  EXPECT_FALSE(questionAnsweredNo(1000));
}

TEST_F(ModelDownload, NeverAskedOffline) {
  ModelStore::setOffline(true);
  FCModelDownload::offerIfMissing(&window);
  EXPECT_FALSE(questionAnsweredNo(1000));
  ModelStore::setOffline(false);
  EXPECT_EQ(prefs_getValueString(FCModelDownload::kAnswerKey, ""), "");
}

TEST_F(ModelDownload, AnalysisPaneSaysWhichDetectorsRun) {
  QString why;
  auto lineOfAPane = [&why] {
    FCAnalysisSettingsVC pane;
    pane.show();
    TestEnv::waitFor([&] { return !pane.lblDetectors->text().isEmpty(); });
    why = pane.lblDetectors->toolTip();
    return pane.lblDetectors->text();
  };
  const QString missing = lineOfAPane();
  EXPECT_TRUE(missing.startsWith("Detectors: classical only")) << missing.toStdString();
  EXPECT_NE(missing.indexOf("not available"), -1) << missing.toStdString();
  EXPECT_NE(why.indexOf("not in "), -1) << why.toStdString(); // the reason, on the tooltip

  const char *offline = std::getenv("TAVOLUX_TEST_OFFLINE");
  if (offline && std::string(offline) == "1")
    GTEST_SKIP() << "this machine cannot reach the model hub";
  const char *own = std::getenv("TAVOLUX_TEST_HUB_CACHE");
  ::setenv("HF_HUB_CACHE", own && *own ? own : TAVOLUX_TEST_HUB_CACHE, 1);
  ::unsetenv("HF_ENDPOINT");
  ASSERT_TRUE(ModelStore::obtain(*ModelStore::spec("detr-resnet-50"), true).ok());
  const QString found = lineOfAPane();
  EXPECT_TRUE(found.startsWith("Detectors: facebook/detr-resnet-50")) << found.toStdString();
}

} // namespace

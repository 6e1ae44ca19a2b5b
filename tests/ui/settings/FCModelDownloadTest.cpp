// SPDX-License-Identifier: Apache-2.0
// The window and the learned models: the one question for every missing model, asked once and
// remembered; the Analysis pane's line and its way back to the question after a No; and the
// download's progress, with its rate, its time left and its end, against a server of the
// test's own on 127.0.0.1.
#include "ui/FCModelDownload.h"
#include "kits/common/Prefs.h"
#include "kits/vision/FakeHub.h"
#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVVisionModels.h"
#include "ui/settings/FCAnalysisSettingsVC.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using qvvision::Models;
using qvvision::ModelSpec;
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
    for (const char *v : {"HF_ENDPOINT", "HF_HUB_CACHE", "TAVOLUX_MODEL_PATH"})
      ::unsetenv(v);
    Models::setLearnedEnabled(false);
  }
  // Whether a question came up within timeoutMs; answered with its No button. Its text is kept.
  bool questionAnsweredNo(int timeoutMs) {
    bool asked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        asked = true;
        question = box->text();
        box->button(QMessageBox::No)->click();
      }
    });
    poll.start(20);
    TestEnv::waitFor([&] { return asked; }, timeoutMs);
    return asked;
  }
  // The pane's line, its tooltip and its button, once known.
  struct Pane {
    QString line, why;
    bool button = false;
  };
  Pane lineOfAPane() {
    FCAnalysisSettingsVC pane;
    pane.show();
    TestEnv::waitFor([&] { return !pane.lblDetectors->text().isEmpty(); });
    return {pane.lblDetectors->text(), pane.lblDetectors->toolTip(),
            pane.btnDownloadModels->isVisible()};
  }
  QWidget window;
  QString question;
};

TEST_F(ModelDownload, OneQuestionForEveryMissingModelAskedOnceAndTheAnswerKept) {
  FCModelDownload::offerIfMissing(&window);
  EXPECT_TRUE(questionAnsweredNo(10000));
  // What, how big, licence, from where and to where, for each model.
  for (const char *said :
       {"facebook/detr-resnet-50", "167 MB", "Apache-2.0", "huggingface", "Star-Clouds/CenterFace",
        "7 MB", "MIT", "raw.githubusercontent.com", "faces, eyes and lips"})
    EXPECT_NE(question.indexOf(said), -1) << said << " not in " << question.toStdString();
  EXPECT_NE(question.indexOf(QString::fromStdString(ModelStore::ownCache().string())), -1)
      << question.toStdString();
  EXPECT_NE(question.indexOf(QString::fromStdString(ModelStore::hubCache().string())), -1);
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

// After No, the Analysis pane leads back to the same question.
TEST_F(ModelDownload, AfterNoThePaneAsksAgainOnRequest) {
  prefs_setValueString(FCModelDownload::kAnswerKey, "no");
  FCAnalysisSettingsVC pane;
  pane.show();
  ASSERT_TRUE(TestEnv::waitFor([&] { return pane.btnDownloadModels->isVisible(); }));
  EXPECT_TRUE(pane.btnDownloadModels->isEnabled());
  QTimer::singleShot(0, pane.btnDownloadModels, &QPushButton::click);
  EXPECT_TRUE(questionAnsweredNo(10000));
  EXPECT_NE(question.indexOf("Star-Clouds/CenterFace"), -1) << question.toStdString();
  EXPECT_TRUE(TestEnv::waitFor([&] { return pane.btnDownloadModels->isEnabled(); }));
  EXPECT_TRUE(pane.btnDownloadModels->isVisible());
  // Offline, no download can help: no button.
  ModelStore::setOffline(true);
  EXPECT_FALSE(lineOfAPane().button);
  ModelStore::setOffline(false);
}

TEST_F(ModelDownload, TheProgressShowsTheRateTheTimeLeftAndTheEnd) {
  std::string body(400000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = char(i * 31);
  FakeHub server(body);
  server.setBehaviour(Behaviour::drip);
  server.setDripRate(200000); // two seconds for the file
  ModelSpec spec{
      "tiny",
      "someone/tiny-model",
      "0123456789abcdef0123456789abcdef01234567",
      "weights.bin",
      body.size(),
      QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256)
          .toHex()
          .toStdString(),
      "MIT",
      "tests",
      server.endpoint() + "/weights.bin"};
  struct Case {
    Behaviour behaviour;
    const char *end;
  } cases[] = {{Behaviour::drip, "Done: the learned models are in place"},
               {Behaviour::altered, "checksum"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.end);
    std::error_code ec;
    fs::remove_all(ModelStore::ownCache() / "tiny-model", ec);
    server.setBehaviour(c.behaviour);
    FCModelDownload::downloadModels(&window, {spec});
    QProgressDialog *dialog = nullptr;
    ASSERT_TRUE(TestEnv::waitFor([&] {
      dialog = window.findChild<QProgressDialog *>("FCModelDownloadProgress");
      return dialog != nullptr;
    }));
    QPointer<QProgressDialog> alive(dialog);
    bool paced = false;
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
          if (alive && alive->labelText().contains("KB/s") && alive->labelText().contains("left"))
            paced = true;
          return alive && alive->labelText().contains(c.end);
        },
        15000))
        << (alive ? alive->labelText().toStdString() : "no dialog");
    if (c.behaviour == Behaviour::drip) {
      EXPECT_TRUE(paced) << "no rate and time left were shown";
    }
    // Full only when the model came; a failure keeps what came and says why, briefly.
    if (c.behaviour == Behaviour::drip) {
      EXPECT_EQ(alive->value(), alive->maximum());
    } else {
      EXPECT_LT(alive->value(), alive->maximum());
      EXPECT_EQ(alive->labelText().indexOf("http://"), -1) << alive->labelText().toStdString();
    }
    // The end stays until its user closes it.
    auto *close = alive->findChild<QPushButton *>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    close->click();
    // Deleted later, as the application's own loop does (processEvents alone does not).
    EXPECT_TRUE(TestEnv::waitFor([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return alive.isNull();
    }));
  }
  fs::remove_all(ModelStore::ownCache() / "tiny-model");
}

TEST_F(ModelDownload, AnalysisPaneSaysWhichDetectorsRun) {
  const Pane missing = lineOfAPane();
  EXPECT_TRUE(missing.line.startsWith("Detectors: classical only")) << missing.line.toStdString();
  EXPECT_NE(missing.line.indexOf("facebook/detr-resnet-50, facebook/dinov2-small and "
                                 "Star-Clouds/CenterFace are not available"),
            -1)
      << missing.line.toStdString();
  EXPECT_NE(missing.why.indexOf("not in "), -1) << missing.why.toStdString(); // the reasons
  EXPECT_TRUE(missing.button);

  // A model folder the user named that is not there is said on the line.
  ::setenv("TAVOLUX_MODEL_PATH", "/nowhere/models", 1);
  const Pane named = lineOfAPane();
  EXPECT_NE(named.line.indexOf("/nowhere/models (in TAVOLUX_MODEL_PATH) does not exist"), -1)
      << named.line.toStdString();

  // The face model from the tests' model folder.
  const char *models = std::getenv("TAVOLUX_TEST_MODEL_DIR");
  ::setenv("TAVOLUX_MODEL_PATH", models && *models ? models : TAVOLUX_TEST_MODEL_DIR, 1);
  const Pane face = lineOfAPane();
  EXPECT_TRUE(face.line.startsWith("Detectors: Star-Clouds/CenterFace and the classical ones; "
                                   "facebook/detr-resnet-50 and facebook/dinov2-small are not "
                                   "available"))
      << face.line.toStdString();
  EXPECT_TRUE(face.button);

  const char *offline = std::getenv("TAVOLUX_TEST_OFFLINE");
  if (offline && std::string(offline) == "1")
    GTEST_SKIP() << "this machine cannot reach the model hub";
  const char *own = std::getenv("TAVOLUX_TEST_HUB_CACHE");
  ::setenv("HF_HUB_CACHE", own && *own ? own : TAVOLUX_TEST_HUB_CACHE, 1);
  ::unsetenv("HF_ENDPOINT");
  ASSERT_TRUE(ModelStore::obtain(*ModelStore::spec("detr-resnet-50"), true).ok());
  ASSERT_TRUE(ModelStore::obtain(*ModelStore::spec("dinov2-small"), true).ok());
  const Pane found = lineOfAPane();
  EXPECT_TRUE(found.line.startsWith("Detectors: facebook/detr-resnet-50, facebook/dinov2-small, "
                                    "Star-Clouds/CenterFace and the classical ones."))
      << found.line.toStdString();
  EXPECT_FALSE(found.button);
}

// A folder chosen in the pane is searched for the models, and kept for the next start.
TEST_F(ModelDownload, AChosenModelFolderIsUsedAndKept) {
  const char *models = std::getenv("TAVOLUX_TEST_MODEL_DIR");
  const QString folder = models && *models ? models : TAVOLUX_TEST_MODEL_DIR;
  FCModelDownload::setModelFolder(folder);
  const Pane chosen = lineOfAPane();
  EXPECT_NE(chosen.line.indexOf("Star-Clouds/CenterFace and the classical ones"), -1)
      << chosen.line.toStdString();
  EXPECT_NE(chosen.why.indexOf("Model folder: " + folder), -1) << chosen.why.toStdString();

  // As at the next start: the store forgets it, the setting brings it back.
  ModelStore::setUserFolder({});
  EXPECT_TRUE(ModelStore::userFolders().empty());
  FCModelDownload::applyModelFolder();
  ASSERT_EQ(ModelStore::userFolders().size(), 1u);
  EXPECT_EQ(ModelStore::userFolders()[0], folder.toStdString());

  FCModelDownload::setModelFolder({});
  EXPECT_TRUE(ModelStore::userFolders().empty());
}

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The drop area: which drops are taken, refusal at drag time, the handler, the animation.
#include "kits/widgets/QVAnimDragArea.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

// Checks a drop area against real files on disk. One test asks it directly which URLs it accepts,
// the next sends it drag and drop events and watches what reaches its handler, and the last
// follows its animation frames. The first two share this list and makeFile, which creates the
// files below the test environment's root. The list holds lower-case extensions without a dot, yet
// names such as IMG_0001.JPG must match it too.
const std::vector<std::string> kExtensions = {"jpg",  "jpeg", "tif",  "tiff", "png",
                                              "heic", "heif", "jfif", "psd",  "webm"};

// Writes a one-byte file, so the URL names something that exists; the content is no real picture,
// so acceptance here rests on the name. The folder has to be made first, since QFile does not
// create missing parents.
QUrl makeFile(const QString &name) {
  const QString path = TestEnv::root() + "/drops/" + name;
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("x");
  return QUrl::fromLocalFile(path);
}

struct DropCase {
  const char *name;
  QList<QUrl> urls;
  std::vector<QString> expectedNames;
};

TEST(QVAnimDragArea, KeepsLocalFilesWithAcceptedExtensionsOnly) {
  QVAnimDragArea area;
  area.setAcceptedExtensions(kExtensions);
  const DropCase rows[] = {
      {"one_jpeg", {makeFile("a.jpg")}, {"a.jpg"}},
      {"upper_case_extension",
       {makeFile("IMG_0001.JPG"), makeFile("b.Png")},
       {"IMG_0001.JPG", "b.Png"}},
      {"mixed_drop_keeps_the_images",
       {makeFile("c.png"), makeFile("notes.txt"), makeFile("d.heic")},
       {"c.png", "d.heic"}},
      {"remote_url_refused", {QUrl("https://example.org/e.jpg")}, {}},
      {"no_extension", {makeFile("README")}, {}},
      {"folder_named_like_an_image", {QUrl::fromLocalFile(TestEnv::root())}, {}},
      {"unicode_and_spaces", {makeFile("Fête d'été 1.jpeg")}, {"Fête d'été 1.jpeg"}},
  };
  for (const DropCase &r : rows) {
    std::vector<QString> names;
    // Only file names are compared, as the folder depends on the test environment. The vectors
    // must also agree in order, so accepted files keep the order of the drop.
    for (const std::string &p : area.acceptedFiles(r.urls))
      names.push_back(QFileInfo(QString::fromStdString(p)).fileName());
    EXPECT_EQ(names, r.expectedNames) << r.name;
  }
}

TEST(QVAnimDragArea, RefusesAtDragTimeAndHandsOnTheAcceptedFilesOfADrop) {
  QVAnimDragArea area;
  area.setAcceptedExtensions(kExtensions);
  // One entry per handler call, so its size tells a single call with two files from two calls with
  // one each.
  std::vector<std::vector<std::string>> received;
  area.setFilesDroppedHandler([&](const std::vector<std::string> &p) { received.push_back(p); });

  // The events keep only a pointer to the mime data, so it has to outlive both of them.
  QMimeData refused;
  refused.setUrls({makeFile("only.txt"), QUrl("https://example.org/x.png")});
  QDragEnterEvent enterRefused({10, 10}, Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &enterRefused);
  EXPECT_FALSE(enterRefused.isAccepted());
  QDropEvent dropRefused({10, 10}, Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &dropRefused);
  EXPECT_TRUE(received.empty());

  QMimeData mixed;
  // The refused .doc lies between the two accepted files: it must drop out without stopping the
  // file after it, and the drag is still accepted.
  const QUrl a = makeFile("one.jpg"), b = makeFile("two.TIF");
  mixed.setUrls({a, makeFile("three.doc"), b});
  QDragEnterEvent enter({10, 10}, Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop({10, 10}, Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &drop);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{a.toLocalFile().toStdString(),
                                                   b.toLocalFile().toStdString()}));
}

TEST(QVAnimDragArea, AnimatesUntilStoppedAndAgainWhenStarted) {
  QVAnimDragArea area;
  area.resize(area.sizeHint());
  EXPECT_GT(area.frameCount(), 1);
  EXPECT_TRUE(area.isAnimating());
  const int first = area.currentFrame();
  ASSERT_TRUE(TestEnv::waitFor([&] { return area.currentFrame() != first; }, 2000));
  area.stopAnimation();
  EXPECT_FALSE(area.isAnimating());
  const int stopped = area.currentFrame();
  // The condition is never true, so this simply lets the whole wait pass, giving a frame change
  // that should not come the time to show itself.
  TestEnv::waitFor([] { return false; }, 200);
  EXPECT_EQ(area.currentFrame(), stopped);
  area.startAnimation();
  EXPECT_TRUE(area.isAnimating());
}

} // namespace

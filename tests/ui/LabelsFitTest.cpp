// SPDX-License-Identifier: Apache-2.0
// Every text of the window is read whole: at the normal width, at 1000 pixels and at the least
// window size, each label, tag and button either fits, wraps onto lines that it has the room
// for, or loses its middle with the whole text as its tooltip. None is cut at its end, with or
// without an ellipsis.
#include "UiFixtures.h"
#include "WindowFixture.h"
#include "app/AppDelegate.h"
#include "app/FCBatchReviewVC.h"
#include "app/TavoluxMainVC.h"
#include "kits/common/QVNotify.h"
#include "kits/widgets/QVElidedLabel.h"
#include "kits/widgets/QVTag.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "support/Windows.h"
#include "ui/FCSourceImageVC.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/views/FCCroppedImageVC.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace UiFixtures;

namespace {

const QChar kEllipsis(0x2026);

// What is wrong with how w shows its text; empty when it is read whole (or hides nothing).
std::string problemOf(QWidget *w) {
  const auto name = [w] {
    return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
  };
  // A text that loses its middle says so with "…" in the middle and holds the whole text in
  // its tooltip.
  const auto middleOnly = [&](const QString &full, const QString &shown,
                              const QString &tip) -> std::string {
    if (shown == full)
      return {};
    if (shown.endsWith(kEllipsis) || !shown.contains(kEllipsis))
      return name() + ": \"" + full.toStdString() + "\" is cut at its end: \"" +
             shown.toStdString() + "\"";
    if (tip != full)
      return name() + ": \"" + shown.toStdString() + "\" has no tooltip with its whole text";
    return {};
  };
  if (auto *tag = qobject_cast<QVTag *>(w)) {
    if (tag->text().isEmpty() || !tag->labelView())
      return {};
    return middleOnly(tag->text(), tag->labelView()->text(), tag->toolTip());
  }
  if (qobject_cast<QVTag *>(w->parentWidget()))
    return {}; // a tag's own label: the tag says what it shows
  if (auto *elided = qobject_cast<QVElidedLabel *>(w))
    return middleOnly(elided->text(), elided->shownText(), elided->toolTip());
  if (auto *label = qobject_cast<QLabel *>(w)) {
    if (label->text().isEmpty())
      return {};
    const QRect room = label->contentsRect();
    if (label->wordWrap() || Qt::mightBeRichText(label->text())) {
      // Wrapped: as tall as its lines at its width.
      const int needed = label->heightForWidth(label->width());
      if (label->wordWrap() && needed > label->height())
        return name() + ": \"" + label->text().toStdString() + "\" needs " +
               std::to_string(needed) + " px of height, has " + std::to_string(label->height());
      if (!label->wordWrap()) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setHtml(label->text());
        doc.setDocumentMargin(0);
        if (doc.idealWidth() > room.width() + 1)
          return name() + ": rich text wider than its label";
      }
      return {};
    }
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed > room.width())
      return name() + ": \"" + label->text().toStdString() + "\" is cut (" +
             std::to_string(needed) + " px in " + std::to_string(room.width()) + ")";
    return {};
  }
  if (auto *button = qobject_cast<QAbstractButton *>(w)) {
    QString text = button->text();
    text.remove('&');
    if (text.isEmpty())
      return {};
    int room = button->width();
    if (qobject_cast<QCheckBox *>(button))
      room -= 20; // the box beside the text
    const int needed = button->fontMetrics().horizontalAdvance(text);
    if (needed > room)
      return name() + ": \"" + text.toStdString() + "\" is cut (" + std::to_string(needed) +
             " px in " + std::to_string(room) + ")";
  }
  return {};
}

std::vector<std::string> problemsIn(QWidget *window) {
  std::vector<std::string> found;
  for (QWidget *w : window->findChildren<QWidget *>())
    if (w->isVisible() && w->width() > 0)
      if (std::string p = problemOf(w); !p.empty())
        found.push_back(p);
  return found;
}

// At the window's normal width.
class LabelsFit : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    delegate->mainWindow()->resize(1472, 900);
    QApplication::processEvents();
  }

  // The built-in sizes (long titles and descriptions) and a poster larger than the photo, so
  // that its row and the preview say the photo is smaller; a wide photo with a long name.
  void openPhoto() {
    auto poster = std::make_shared<QVTargetSize>("poster", "Poster for the Shop Window", "", 0.8f,
                                                 std::nullopt, std::nullopt, "poster");
    poster->targetType = QVTargetSize::TargetType::fixedResolution;
    poster->width = 1080;
    poster->height = 1350;
    QVTargetSizeList::list = QVTargetSizeList::defaultList();
    QVTargetSizeList::list.push_back(poster);
    std::vector<std::pair<std::string, float>> sizes;
    for (const auto &s : QVTargetSizeList::list)
      sizes.emplace_back(s->id, s->ratio);
    makeSession(grayImage(1024, 449), sizes, {{QRectF(400, 100, 120, 120), kFace, 0.9f}});
    FCSession::current()->sourceImageURL =
        "/nowhere/group_photo_of_the_whole_team_at_the_summer_party_IMG_20240611_183006.jpg";
    QVNotify::notify(FCNotification::kNewImage);
    FCSession::targetsFollowList();
    FCSession::select("poster");
    main->targetListVC->reloadData();
    main->sourceImageVC->showSourceImage();
    main->sourceImageVC->updateSourceImageRect();
    main->sourceImageVC->updateFileTags(FCSession::current()->sourceImageURL);
    main->sourceImageVC->tagFileSize->setText(QString("12.6 MB"));
    QVNotify::notify(FCNotification::kTargetListChanged);
    QVNotify::notify(FCNotification::kTargetListSelected);
    // The preview's size tag is refreshed once a second.
    ASSERT_TRUE(TestEnv::waitFor(
        [this] {
          return main->croppedImageVC->tagCroppedImageSize->text().contains("photo smaller");
        },
        5000));
  }
};

TEST_F(LabelsFit, NoTextIsCutAtItsEndAtTheNormalWidthAt1000PixelsAndAtTheLeastSize) {
  openPhoto();
  QMainWindow *window = delegate->mainWindow();
  const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
  const struct {
    const char *name;
    QSize size;
  } sizes[] = {{"1472 px", {1472, 900}}, {"1000 px", {1000, 640}}, {"the least size", least}};
  for (const auto &s : sizes) {
    SCOPED_TRACE(s.name);
    window->resize(s.size);
    QTest::qWait(400); // tags and layouts settle on the main thread
    for (const std::string &p : problemsIn(window))
      ADD_FAILURE() << p;
  }
}

TEST_F(LabelsFit, TheReviewHeadingLosesTheMiddleOfALongNameNotItsEnd) {
  const fs::path long_ = "/nowhere/group_photo_of_the_whole_team_at_the_summer_party_with_"
                         "everyone_who_came_IMG_20240611_183006.jpg";
  FCBatchReviewVC review({long_, "/nowhere/b.jpg"}, nullptr, nullptr, delegate->mainWindow());
  review.show();
  QApplication::processEvents();
  const auto *heading = qobject_cast<QVElidedLabel *>(review.lblPosition);
  ASSERT_NE(heading, nullptr);
  ASSERT_TRUE(heading->isElided()) << "the name is longer than the review is wide";
  for (const std::string &p : problemsIn(&review))
    ADD_FAILURE() << p;
  EXPECT_TRUE(heading->shownText().startsWith("Photo 1 of 2: "));
  EXPECT_TRUE(heading->shownText().endsWith(".jpg"));
}

} // namespace

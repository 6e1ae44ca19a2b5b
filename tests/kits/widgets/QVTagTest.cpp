// SPDX-License-Identifier: Apache-2.0
// Text badges: visibility with autoHide, style, font size, text from other threads.
#include "kits/widgets/QVTag.h"

#include "support/TestEnv.h"
#include "support/Windows.h"

#include <QApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Lets queued rebuilds run.
void settle() {
  // The condition never holds, so the full 50 ms are spent waiting.
  TestEnv::waitFor([] { return false; }, 50);
}

// Holds a badge of 200 x 24 at 10, 10 inside a shown host. The host owns the badge as its child,
// so the raw pointer is never deleted here. Changes to the badge take effect in a later rebuild,
// which is why the tests call settle() before looking at the result.
class QVTagTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(300, 60);
    tag = new QVTag(&host);
    tag->setGeometry(10, 10, 200, 24);
    host.show();
    settle();
  }
  QWidget host;
  QVTag *tag = nullptr;
};

TEST_F(QVTagTest, NewBadgeIsHiddenAndShowsWithText) {
  EXPECT_TRUE(tag->isHidden());
  tag->setText(QStringLiteral("IMG_0001.jpg"));
  settle();
  EXPECT_TRUE(tag->isVisible());
  ASSERT_NE(tag->labelView(), nullptr);
  EXPECT_EQ(tag->labelView()->text(), "IMG_0001.jpg");
  tag->setText(QString());
  settle();
  EXPECT_TRUE(tag->isHidden());
}

TEST_F(QVTagTest, ATextWiderThanTheBadgeLosesItsMiddleAndIsTheTooltip) {
  const struct {
    int width;
    QString text;
    bool elided;
  } rows[] = {
      {200, QStringLiteral("IMG_0001.jpg"), false},
      {90, QStringLiteral("a_long_name_from_a_camera_IMG_20240611_093012.jpeg"), true},
      {200, QStringLiteral("Cropped Image Size: 4608 × 1976 px"), true},
  };
  for (const auto &r : rows) {
    tag->setGeometry(10, 10, r.width, 24);
    tag->setText(r.text);
    settle();
    EXPECT_EQ(tag->isElided(), r.elided) << r.text.toStdString();
    EXPECT_EQ(tag->toolTip(), r.text);
    const QString shown = tag->labelView()->text();
    EXPECT_LE(tag->labelView()->geometry().right(), tag->width()) << shown.toStdString();
    EXPECT_GE(tag->labelView()->geometry().left(), 0);
    if (r.elided) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_EQ(shown.front(), r.text.front());
      EXPECT_EQ(shown.back(), r.text.back());
    } else {
      EXPECT_EQ(shown, r.text);
    }
  }
  // The badge asks for its text's width, and may be squeezed to a few characters; numbers
  // with nothing between them to shorten only as far as the last of them goes whole.
  EXPECT_GT(tag->sizeHint().width(), tag->minimumSizeHint().width());
  tag->setText(QStringLiteral("4608 × 1976 px [2.33:1]"));
  QFont f = tag->font();
  f.setPointSizeF(tag->fontSize());
  EXPECT_GE(tag->minimumSizeHint().width(),
            QFontMetrics(f).horizontalAdvance(QStringLiteral("4608 × 1976 px…")));
}

TEST_F(QVTagTest, WithoutAutoHideAnEmptyBadgeIsAnEmptyFrame) {
  tag->setAutoHide(false);
  settle();
  EXPECT_TRUE(tag->isVisible());
  const QImage shot = tag->grab().toImage();
  // Point 100, 0 is on the top border, half way along the badge. Comparing rgb() reduces both
  // colours to 8 bits a channel, since a grabbed pixel no longer has the 16-bit value that
  // QColor's own comparison would use.
  EXPECT_EQ(shot.pixelColor(100, 0).rgb(), QColor::fromRgbF(0.5f, 0.5f, 0.5f).rgb());
}

TEST_F(QVTagTest, FillPaintsTheColourUnderTheText) {
  const struct {
    bool fill;
    bool expectGrey;
  } rows[] = {{true, true}, {false, false}};
  TestEnv::whiteBackground(host);
  for (const auto &r : rows) {
    tag->setFill(r.fill);
    tag->setText(QStringLiteral("PNG"));
    settle();
    const QImage shot = host.grab().toImage();
    // A point inside the badge, left of the centred text.
    const QColor c = shot.pixelColor(20, 22);
    EXPECT_EQ(c.rgb() == QColor::fromRgbF(0.5f, 0.5f, 0.5f).rgb(), r.expectGrey) << r.fill;
  }
  EXPECT_EQ(tag->labelView()->palette().color(QPalette::WindowText),
            QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
}

TEST_F(QVTagTest, FontSizeChangesTheLabelWhichStaysCentred) {
  tag->setText(QStringLiteral("Cropped Image Size: 1080 × 1080 px"));
  tag->setFontSize(13.0);
  settle();
  QLabel *label = tag->labelView();
  ASSERT_NE(label, nullptr);
  EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 13.0);
  const QRect g = label->geometry();
  // One pixel of slack, because QRect::center() uses whole numbers: a 200 wide badge has its
  // centre at 99, and an odd label width cannot match an even badge exactly.
  EXPECT_LE(std::abs(g.center().x() - tag->rect().center().x()), 1);
  EXPECT_LE(std::abs(g.center().y() - tag->rect().center().y()), 1);
  EXPECT_EQ(tag->size(), QSize(200, 24)); // the badge keeps its layout size
}

TEST_F(QVTagTest, TextFromAnotherThreadArrivesOnTheMainThread) {
  std::thread worker([this] { tag->setText(QStringLiteral("4.2 MB")); });
  // Joining before any waiting shows that setText() returns without needing the main thread; the
  // text is taken over only once the wait below lets that thread run.
  worker.join();
  // Both conditions are needed, as the text and the showing of the badge need not become visible
  // to the test at the same moment.
  ASSERT_TRUE(TestEnv::waitFor([&] { return tag->text() == "4.2 MB" && tag->isVisible(); }));
  EXPECT_EQ(tag->labelView()->text(), "4.2 MB");
}

// Eliding at the widths a narrow window leaves: a file name keeps its extension and loses the
// middle of its stem; a text with numbers loses words between them, never a digit.
TEST(QVTagElide, NeverInsideANumberAndFileNamesInTheMiddle) {
  QFont font = QApplication::font();
  font.setPointSizeF(11.0);
  const QFontMetrics fm(font);
  const auto numbers = [](const QString &t) {
    static const QRegularExpression number(QStringLiteral("[0-9][0-9.:]*"));
    QStringList found;
    for (auto it = number.globalMatch(t); it.hasNext();)
      found << it.next().captured();
    return found;
  };
  const QString texts[] = {"Cropped Image Size: 320 × 213 px",
                           "500 × 500 px [1:1]",
                           "4608 × 1976 px [2.33:1]",
                           "12.6 MB",
                           "pet_cat_chelsea.jpg",
                           "a_very_long_file_name_IMG_20240611.jpeg"};
  for (const QString &text : texts) {
    for (int width : {40, 70, 100, 140, 180, 260}) {
      const QString shown = QVTag::elidedText(text, fm, width);
      SCOPED_TRACE(QStringLiteral("%1 at %2: %3").arg(text).arg(width).arg(shown).toStdString());
      if (shown == text)
        continue;
      EXPECT_TRUE(shown.contains(QChar(0x2026)));
      if (text.endsWith(".jpg") || text.endsWith(".jpeg")) {
        // A file name: its extension stays, and a few letters of each end when there is room.
        if (fm.horizontalAdvance("ab…yz" + text.mid(text.lastIndexOf('.'))) <= width) {
          EXPECT_TRUE(shown.endsWith(text.mid(text.lastIndexOf('.'))));
          EXPECT_EQ(shown.front(), text.front());
        }
        continue;
      }
      // Every number shown is one of the text's numbers, whole.
      for (const QString &n : numbers(shown))
        EXPECT_TRUE(numbers(text).contains(n)) << n.toStdString();
    }
  }
  EXPECT_EQ(QVTag::elidedText("Cropped Image Size: 320 × 213 px", fm, 1000),
            "Cropped Image Size: 320 × 213 px");
  const QString squeezed = QVTag::elidedText(
      "Cropped Image Size: 320 × 213 px", fm,
      fm.horizontalAdvance("Cropped Image Size: 320 × 213 px") - fm.horizontalAdvance("Image"));
  EXPECT_TRUE(squeezed.endsWith(": 320 × 213 px")) << squeezed.toStdString();
}

} // namespace

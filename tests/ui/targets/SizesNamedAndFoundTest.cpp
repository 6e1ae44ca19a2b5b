// SPDX-License-Identifier: Apache-2.0
// Every size can be named and found: a size without a short title has a readable tab in the
// bar; the built-in "Instagram Story Potrait" (stored so) is found while "portrait" is typed,
// letter by letter; the removal question is headed by the size it removes.
#include "TargetsTestSupport.h"

#include "kits/widgets/QVTabBarView.h"
#include "kits/widgets/QVTableView.h"
#include "ui/targets/FCTargetBarVC.h"
#include "ui/targets/FCTargetListCell.h"
#include "ui/targets/FCTargetListVC.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace targets_test;

namespace {

TEST(SizesNamed, ATabWithoutAShortTitleShowsTheTitleOrTheRatio) {
  const struct {
    const char *title;
    std::optional<std::string> shortTitle;
    float ratio;
    const char *tab;
  } rows[] = {
      {"Shop Banner", "", 3.0f, "Shop Banner"},    // the editor stores a blank field as ""
      {"Shop Banner", "   ", 3.0f, "Shop Banner"}, // blank
      {"", "", 16.0f / 9.0f, "16:9"},              // nothing to read but the ratio
      {"  ", std::nullopt, 1.3f, "13:10"},
      {"Shop Banner", "3:1", 3.0f, "3:1"}, // a short title is kept as it is
  };
  for (const auto &r : rows) {
    const auto size = makeSize("x", r.title, r.ratio, r.shortTitle);
    EXPECT_EQ(FCTargetBarVC::tabTitle(*size), r.tab) << r.title;
  }

  // In the bar: no empty button.
  QVTargetSizeList::list = {makeSize("banner", "Shop Banner", 3.0f, ""),
                            makeSize("wide", "Widescreen", 16.0f / 9.0f, "16:9")};
  FCSession::buildTargets(nullptr);
  auto bar = std::make_unique<FCTargetBarVC>();
  bar->resize(500, 50);
  bar->show();
  QVTabBarView *tabs = bar->tabBar();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabTitle(0), "Shop Banner");
  EXPECT_EQ(tabs->tabWidth(0), FCTargetBarVC::tabWidth("Shop Banner"));
}

class SizesFound : public CleanState {
protected:
  void SetUp() override {
    CleanState::SetUp();
    vc = std::make_unique<FCTargetListVC>();
    vc->resize(600, 500);
    vc->show();
    QVTargetSizeList::list = QVTargetSizeList::defaultList();
    vc->reloadData();
  }
  void TearDown() override {
    vc.reset();
    CleanState::TearDown();
  }
  bool shows(const std::string &id) const {
    for (int row = 0; row < vc->tblTargetList->rowCount(); ++row)
      if (auto *cell = vc->cellAt(row); cell && cell->targetSize->id == id)
        return true;
    return false;
  }
  std::unique_ptr<FCTargetListVC> vc;
};

// Typed a letter at a time, every beginning of "portrait" (and its plural) keeps the story
// size in the list; the stored title keeps its spelling.
TEST_F(SizesFound, TheStorySizeIsFoundAtEveryLetterOfPortrait) {
  const std::string story = "QVTargetSize.default.9x16";
  vc->srcSearch->clear();
  QString typed;
  for (const QChar c : QStringLiteral("portraits")) {
    QTest::keyClick(vc->srcSearch, c.toLatin1());
    typed += c;
    EXPECT_TRUE(shows(story)) << "after \"" << typed.toStdString() << "\"";
  }
  for (const auto &size : QVTargetSizeList::list) {
    if (size->id == story) {
      EXPECT_EQ(size->title, "Instagram Story Potrait");
    }
  }
  // The search still narrows: a word the sizes do not have finds none of them.
  vc->srcSearch->clear();
  QTest::keyClicks(vc->srcSearch, "portrays");
  EXPECT_FALSE(shows(story));
}

TEST_F(SizesFound, RemovalIsAskedUnderTheNameOfTheSize) {
  EXPECT_EQ(FCTargetListVC::removalHeading(*makeSize("s", "Shop Banner", 3.0f)),
            "Remove the size “Shop Banner”?");
  EXPECT_EQ(FCTargetListVC::removalHeading(*makeSize("s", "", 3.0f)), "Remove this size?");
  auto seen = answerNextAlert("Cancel");
  vc->cellAt(2)->btnDelete->click();
  EXPECT_EQ(seen->text, "Remove the size “Instagram Story Potrait”?");
  EXPECT_NE(seen->text, "Remove Settings");
  EXPECT_TRUE(shows("QVTargetSize.default.9x16"));
}

} // namespace

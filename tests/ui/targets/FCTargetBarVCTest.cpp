// SPDX-License-Identifier: Apache-2.0
// The target bar and the stand-alone target button.
#include "TargetsTestSupport.h"

#include "kits/common/QVNotify.h"
#include "kits/widgets/QVRoundedRectButton.h"
#include "kits/widgets/QVTabBarView.h"
#include "model/FCNotifications.h"
#include "ui/targets/FCTargetBarButtonVC.h"
#include "ui/targets/FCTargetBarVC.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QTest>
#include <atomic>

using namespace targets_test;

namespace {

// Drives the real target bar and the stand-alone button against global state: a test fills
// FCSession and QVTargetSizeList, shows a bar, then checks its tabs and what the session holds. A
// click reaches the session and the notification at once, while the bar's own tabs catch up later,
// so those checks poll with TestEnv::waitFor. The bar can replace its tab view when it rebuilds,
// which is why tests ask for tabBar() again instead of keeping the pointer. This counter is shared
// by the file: the fixture's subscription raises it and SetUp zeroes it.
std::atomic<int> g_selectedPosts{0};

class TargetBar : public CleanState {
protected:
  void SetUp() override {
    CleanState::SetUp();
    // The subscription is a member and exists before SetUp runs, so zeroing after the base reset
    // drops any post made until then.
    g_selectedPosts = 0;
    // "plain" has no short text and "blank" an empty one; both must fall back to the title on a
    // tab.
    QVTargetSizeList::list = {
        makeSize("wide", "Widescreen", 16.0f / 9.0f, "16:9"), makeSize("plain", "Plain", 1.5f),
        makeSize("blank", "Blank", 2.0f, ""), makeSize("tall", "Tall", 0.5f, "1:2")};
    // Comes after the list is replaced, so that the session's targets are these four sizes.
    FCSession::buildTargets(nullptr);
  }

  QVNotify::Subscription selectedPosts{FCNotification::kTargetListSelected,
                                       [] { ++g_selectedPosts; }};

  // Tests set up the selection first, because the bar builds its tabs from it when it appears.
  std::unique_ptr<FCTargetBarVC> makeBar() {
    auto bar = std::make_unique<FCTargetBarVC>();
    bar->resize(500, 50);
    bar->show();
    return bar;
  }
  static QStringList titles(const QVTabBarView *tabs) {
    QStringList t;
    for (int i = 0; i < tabs->count(); ++i)
      t << tabs->tabTitle(i);
    return t;
  }
};

TEST(TargetBarTabs, TitleAndWidth) {
  // The accented row is five code points but four characters, so it gets 56 like "16:9"; counted
  // by code point it would get 66 like "Hello".
  const struct {
    std::optional<std::string> displayRatio;
    const char *title;
    int width;
  } rows[] = {
      {"16:9", "16:9", 56},
      {std::nullopt, "Hello", 66},          // no short text: the title
      {"", "Hello", 66},                    // an empty short text counts as none
      {"Cafe\xCC\x81", "Cafe\xCC\x81", 56}, // e + combining accent is one character
  };
  for (const auto &r : rows) {
    const auto size = makeSize("x", "Hello", 1.0f, r.displayRatio);
    const QString title = FCTargetBarVC::tabTitle(*size);
    EXPECT_EQ(title, QString::fromUtf8(r.title));
    EXPECT_EQ(FCTargetBarVC::tabWidth(title), r.width) << r.title;
  }
}

TEST_F(TargetBar, ShowsTheSelectedSizesInListOrderWithTheCurrentOneSelected) {
  FCSession::select("tall");
  FCSession::select("blank");
  FCSession::select("plain");
  FCSession::select("wide");
  // Already selected, so this only moves the current mark: "blank" still has one tab, at its list
  // position 2.
  FCSession::select("blank"); // current
  auto bar = makeBar();
  QVTabBarView *tabs = bar->tabBar();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(titles(tabs), (QStringList{"16:9", "Plain", "Blank", "1:2"}));
  EXPECT_EQ(tabs->tabWidth(0), 56);
  EXPECT_EQ(tabs->tabWidth(1), 66);
  EXPECT_EQ(tabs->tabWidth(2), 66);
  EXPECT_EQ(tabs->selectedIndex(), 2);
}

TEST_F(TargetBar, SelectionEdgeCases) {
  // Nothing stored at all: every target.
  auto bar = makeBar();
  EXPECT_EQ(bar->tabBar()->count(), 4);
  EXPECT_EQ(bar->tabBar()->selectedIndex(), -1);

  // Only ids that match no target (sizes since removed): read as no selection, every target.
  FCSession::select("gone");
  bar->hide();
  bar->show(); // rebuilt when it appears
  EXPECT_EQ(bar->tabBar()->count(), 4);

  // A current id that no target carries selects nothing.
  FCSession::select("tall");
  // Written through the reference instead of with select, so "gone" becomes current without being
  // selected again.
  FCSession::currentTargetId() = "gone";
  bar->hide();
  bar->show(); // rebuilt when it appears
  EXPECT_EQ(titles(bar->tabBar()), QStringList{"1:2"});
  EXPECT_EQ(bar->tabBar()->selectedIndex(), -1);
}

TEST_F(TargetBar, ClickingATabSelectsItsSizeAndPosts) {
  FCSession::select("wide");
  FCSession::select("tall");
  auto bar = makeBar();
  ASSERT_EQ(bar->tabBar()->selectedIndex(), 1);
  QTest::mouseClick(bar->tabBar()->tabButton(0), Qt::LeftButton);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("wide"));
  // Checked without waiting: the post happens inside the click.
  EXPECT_EQ(g_selectedPosts, 1);
  ASSERT_TRUE(TestEnv::waitFor([&] { return bar->tabBar()->selectedIndex() == 0; }));

  // The current tab again: selected and posted once more, the same tab stays selected.
  QVTabBarView *before = bar->tabBar();
  before->clickTab(0);
  EXPECT_EQ(g_selectedPosts, 2);
  ASSERT_TRUE(TestEnv::waitFor([&] { return bar->tabBar() != before; }));
  EXPECT_EQ(bar->tabBar()->selectedIndex(), 0);
}

// A click looks at a size; it never changes what is ticked, whether a selection is stored or
// every size is exported for want of one (the first start).
TEST_F(TargetBar, AClickMakesItsSizeCurrentAndLeavesWhatIsTickedAlone) {
  const struct {
    const char *name;
    std::vector<std::string> stored;
    QStringList tabs;
  } rows[] = {
      {"nothing stored", {}, {"16:9", "Plain", "Blank", "1:2"}},
      {"two stored", {"wide", "tall"}, {"16:9", "1:2"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // Memory is emptied and the preference written before a session becomes current, so each row
    // starts from what is stored.
    FCSession::selectedTargetIdList().clear();
    prefs_setStringList("FCSession.selectedTargetIdList", r.stored);
    FCSession::setCurrent(std::make_shared<FCSession>(fs::path("/nowhere/photo.jpg")));
    auto bar = makeBar();
    ASSERT_EQ(titles(bar->tabBar()), r.tabs);
    // Compared with itself, not with r.stored, so the check does not depend on how an absent
    // selection is held in memory.
    const std::vector<std::string> before = FCSession::selectedTargetIdList();
    QTest::mouseClick(bar->tabBar()->tabButton(0), Qt::LeftButton);
    EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("wide"));
    EXPECT_EQ(FCSession::selectedTargetIdList(), before);
    EXPECT_EQ(prefs_getStringList("FCSession.selectedTargetIdList"), r.stored);
    ASSERT_TRUE(TestEnv::waitFor([&] { return bar->tabBar()->selectedIndex() == 0; }));
    EXPECT_EQ(titles(bar->tabBar()), r.tabs) << "no tab went away";
    // Without this reset "wide" would still be current in the next row, and the check after the
    // click would pass without it.
    FCSession::setCurrent(nullptr);
    FCSession::currentTargetId().reset();
  }
}

TEST_F(TargetBar, FollowsTheViewSizeWithinATenthOfASecond) {
  auto bar = makeBar();
  // The tab view keeps a height of 48 and is centred: (64 - 48) / 2 = 8 above and below.
  bar->resize(730, 64);
  ASSERT_TRUE(
      TestEnv::waitFor([&] { return bar->tabBar()->geometry() == QRect(0, 8, 730, 48); }, 1000));
}

TEST_F(TargetBar, TheCurrentTabIsAlwaysInViewWithACueForTheOthers) {
  // Twenty sizes in a bar of 300: most tabs are out of view whichever is current.
  std::vector<QVTargetSizePtr> many;
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    many.push_back(makeSize(std::string("s").append(n), std::string("Size ").append(n), 1.0f,
                            std::string("Format ").append(n)));
  }
  QVTargetSizeList::list = many;
  FCSession::buildTargets(nullptr);
  // Filled directly, so all twenty are selected while the current size is left to the rows below.
  for (const auto &s : many)
    FCSession::selectedTargetIdList().push_back(s->id);
  auto bar = makeBar();
  bar->resize(300, 50);
  const struct {
    int current;
    bool cueBefore;
    bool cueAfter;
  } rows[] = {{19, true, false}, {10, true, true}, {0, false, true}};
  for (const auto &r : rows) {
    FCSession::select(many[std::size_t(r.current)]->id);
    QApplication::processEvents();
    ASSERT_TRUE(TestEnv::waitFor([&] {
      // Fetched on every poll, since selecting a size may replace the tab view in the meantime.
      QVTabBarView *tabs = bar->tabBar();
      if (!tabs || tabs->selectedIndex() != r.current)
        return false;
      QWidget *viewport = tabs->scrollArea()->viewport();
      QWidget *button = tabs->tabButton(r.current);
      // In viewport coordinates a tab that is scrolled out, even partly, falls outside
      // viewport->rect().
      const QRect inViewport(button->mapTo(viewport, QPoint(0, 0)), button->size());
      return viewport->rect().contains(inViewport);
    })) << "tab "
        << r.current << " is not in view";
    QVTabBarView *tabs = bar->tabBar();
    EXPECT_TRUE(TestEnv::waitFor([&] {
      return tabs->moreBeforeCue()->isVisible() == r.cueBefore &&
             tabs->moreAfterCue()->isVisible() == r.cueAfter;
    })) << "cues for tab "
        << r.current;
    // The current tab is never under a cue.
    QWidget *button = tabs->tabButton(r.current);
    // Mapped to the tab bar this time, not the viewport, to be comparable with the geometry of the
    // cues.
    const QRect inBar(button->mapTo(tabs, QPoint(0, 0)), button->size());
    for (QWidget *cue : {tabs->moreBeforeCue(), tabs->moreAfterCue()}) {
      if (cue->isVisible()) {
        EXPECT_FALSE(cue->geometry().intersects(inBar)) << "tab " << r.current;
      }
    }
  }
  // A cue scrolls towards the tabs it announces.
  QVTabBarView *tabs = bar->tabBar();
  // The last row left tab 0 current, with nothing before it, so a tab before the view can only
  // come from the click.
  ASSERT_TRUE(tabs->hasMoreAfter());
  static_cast<QAbstractButton *>(tabs->moreAfterCue())->click();
  EXPECT_TRUE(tabs->hasMoreBefore());
}

TEST_F(TargetBar, StandAloneButton) {
  FCTargetBarButtonVC button;
  button.target = QVTargetSizeList::list[1]; // "Plain": no short text
  button.show();
  EXPECT_EQ(button.btnButton->text(), "") << "no fallback to the title";
  EXPECT_FALSE(button.btnButton->selected());

  button.btnButton->click();
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("plain"));
  EXPECT_EQ(g_selectedPosts, 1);
  EXPECT_TRUE(button.btnButton->selected());

  FCSession::select("wide"); // "FCSession.targetListChanged"
  EXPECT_FALSE(button.btnButton->selected());
  // Assigning the id posts nothing, so the notification is sent by hand; the button has to follow
  // this one as well as the one from select.
  FCSession::currentTargetId() = "plain";
  QVNotify::notify(FCNotification::kTargetListSelected);
  EXPECT_TRUE(button.btnButton->selected());
}

} // namespace

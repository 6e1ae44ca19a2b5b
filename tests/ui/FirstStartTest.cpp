// SPDX-License-Identifier: Apache-2.0
// A first start, and a start with a selection stored but no photo yet: what the list and the
// bar show ticked is what an export writes, and Next and Previous Format walk those sizes.
#include "WindowFixture.h"
#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "ui/targets/FCTargetListCell.h"
#include "ui/targets/FCTargetListVC.h"

#include <QCheckBox>
#include <QPushButton>
#include <algorithm>

using namespace UiFixtures;

namespace {

constexpr const char *kSelectionKey = "FCSession.selectedTargetIdList";

class FirstStart : public MainWindowTest {
protected:
  QStringList listTicked() const {
    QStringList ticked;
    FCTargetListVC *list = main->targetListVC;
    for (int row = 0; row < int(QVTargetSizeList::list.size()); ++row)
      if (FCTargetListCell *cell = list->cellAt(row); cell && cell->btnActivate->isChecked())
        ticked << QString::fromStdString(cell->targetSize->id);
    return ticked;
  }
  static QStringList titlesOf(const std::vector<std::string> &ids) {
    QStringList titles;
    for (const auto &id : ids)
      for (const auto &s : QVTargetSizeList::list)
        if (s->id == id)
          titles << FCTargetBarVC::tabTitle(*s);
    return titles;
  }
  static std::vector<std::string> allIds() {
    std::vector<std::string> ids;
    for (const auto &s : QVTargetSizeList::list)
      ids.push_back(s->id);
    return ids;
  }
  // What an export of a photo opened now writes.
  static std::vector<std::string> exportedIds() {
    makeSession(grayImage(300, 200), {});
    FCSession::selectedTargetIdList().clear(); // as a session reads it: from the store
    FCSession::selectedTargetIdList() = prefs_getStringList(kSelectionKey);
    FCSession::buildTargets(FCSession::current()->sourceImage);
    std::vector<std::string> ids;
    for (const FCExportItem &item : FCSession::current()->exportAllSizes(nullptr, true).items)
      ids.push_back(item.sizeId);
    return ids;
  }
};

TEST_F(FirstStart, NothingStoredShowsEverySizeTickedAndExportsEverySize) {
  ASSERT_GE(QVTargetSizeList::list.size(), 3u) << "the built-in sizes";
  ASSERT_TRUE(prefs_getStringList(kSelectionKey).empty());
  QStringList all;
  for (const auto &id : allIds())
    all << QString::fromStdString(id);
  EXPECT_TRUE(TestEnv::waitFor([&] { return listTicked() == all; }))
      << listTicked().join(",").toStdString();
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == titlesOf(allIds()); }))
      << barTitles().join(",").toStdString();
  EXPECT_TRUE(prefs_getStringList(kSelectionKey).empty()) << "showing stores nothing";
  EXPECT_EQ(exportedIds(), allIds());
}

// Ctrl+] and Ctrl+[ before any photo and before any selection was stored.
TEST_F(FirstStart, NextAndPreviousFormatWalkEverySizeWithWrapAround) {
  const std::vector<std::string> ids = allIds();
  const QStringList titles = titlesOf(ids);
  ASSERT_TRUE(TestEnv::waitFor([&] { return barTitles() == titles; }));
  struct Step {
    QAction *action;
    int expected; // index into the list, -1 the last
  };
  const Step steps[] = {{delegate->mnuNextFormat, 0},
                        {delegate->mnuNextFormat, 1},
                        {delegate->mnuPreviousFormat, 0},
                        {delegate->mnuPreviousFormat, -1},
                        {delegate->mnuNextFormat, 0}};
  for (const Step &step : steps) {
    step.action->trigger();
    const std::size_t at = step.expected < 0 ? ids.size() - 1 : std::size_t(step.expected);
    EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>(ids[at]))
        << step.action->text().toStdString();
    EXPECT_TRUE(TestEnv::waitFor([&] { return barCurrent() == titles[int(at)]; }))
        << barCurrent().toStdString();
  }
  EXPECT_TRUE(prefs_getStringList(kSelectionKey).empty()) << "looking is no choice";
  EXPECT_EQ(barTitles(), titles) << "every size stays ticked";
}

// A later start: the stored selection is what the list and the bar show before any photo, the
// format keys walk it, and a change is made to it (not to an empty selection).
TEST_F(FirstStart, AStoredSelectionIsShownWalkedAndChangedBeforeAnyPhoto) {
  const std::vector<std::string> ids = allIds();
  const std::vector<std::string> stored = {ids[1], ids[2]};
  prefs_setStringList(kSelectionKey, stored);
  FCSession::selectedTargetIdList().clear(); // as at a start: nothing read yet
  QVNotify::notify(FCNotification::kTargetListChanged);
  EXPECT_TRUE(TestEnv::waitFor([&] {
    return listTicked() ==
           QStringList({QString::fromStdString(ids[1]), QString::fromStdString(ids[2])});
  })) << listTicked().join(",").toStdString();
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == titlesOf(stored); }));

  delegate->mnuNextFormat->trigger();
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>(ids[1]));
  delegate->mnuNextFormat->trigger();
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>(ids[2]));
  delegate->mnuNextFormat->trigger();
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>(ids[1]));
  EXPECT_EQ(prefs_getStringList(kSelectionKey), stored);

  // Ticking a third size adds it to what was stored.
  FCSession::selectedTargetIdList().clear();
  ASSERT_TRUE(TestEnv::waitFor([&] { return main->targetListVC->cellAt(3) != nullptr; }));
  main->targetListVC->cellAt(3)->btnActivate->click();
  EXPECT_EQ(prefs_getStringList(kSelectionKey), (std::vector<std::string>{ids[1], ids[2], ids[3]}));
  EXPECT_EQ(exportedIds(), (std::vector<std::string>{ids[1], ids[2], ids[3]}));
}

// Unticking one size with nothing stored and no photo: every other size, as with a photo.
TEST_F(FirstStart, UntickingOneSizeBeforeAnyPhotoKeepsEveryOther) {
  const std::vector<std::string> ids = allIds();
  ASSERT_TRUE(TestEnv::waitFor([&] { return main->targetListVC->cellAt(0) != nullptr; }));
  main->targetListVC->cellAt(0)->btnActivate->click();
  std::vector<std::string> rest(ids.begin() + 1, ids.end());
  EXPECT_EQ(prefs_getStringList(kSelectionKey), rest);
  EXPECT_TRUE(TestEnv::waitFor([&] { return barTitles() == titlesOf(rest); }));
  EXPECT_EQ(exportedIds(), rest);
}

} // namespace

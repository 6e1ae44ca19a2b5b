// SPDX-License-Identifier: Apache-2.0
// The target list: search, ratio pictures, the current size by row and ticks by check box,
// happens after the editor saves.
#include "TargetsTestSupport.h"

#include "kits/common/QVNotify.h"
#include "model/FCNotifications.h"
#include "ui/FCSelection.h"

#include "kits/widgets/QVOverRectView.h"
#include "kits/widgets/QVTableView.h"
#include "kits/widgets/QVTextField.h"
#include "ui/targets/FCTargetListVC.h"
#include "ui/targets/FCTargetSizeVC.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace targets_test;

namespace {

// Builds a list controller for each test and shows it at a fixed size, so that simulated clicks
// and keys land on laid-out rows. The tests drive its public widgets and then compare what the
// rows show with the two shared places behind them: QVTargetSizeList::list for the sizes and
// FCSession for the activated ones. Both are static, so what a test leaves there would outlive the
// controller.
class TargetList : public CleanState {
protected:
  void SetUp() override {
    CleanState::SetUp();
    vc = std::make_unique<FCTargetListVC>();
    vc->resize(600, 500);
    vc->show();
  }
  void TearDown() override {
    vc.reset();
    CleanState::TearDown();
  }

  // Replaces the loaded list and redraws.
  void useList(std::vector<QVTargetSizePtr> sizes) {
    // Assigning the static list does not touch the table, so the rows have to be rebuilt by the
    // reload that follows.
    QVTargetSizeList::list = std::move(sizes);
    vc->reloadData();
  }

  // Reads the ids from the row widgets and not from the list, so the result reflects the filter
  // and the row order. A row without a cell is skipped and shows up as a shorter vector.
  std::vector<std::string> shownIds() const {
    std::vector<std::string> ids;
    for (int row = 0; row < vc->tblTargetList->rowCount(); ++row)
      if (auto *cell = vc->cellAt(row))
        ids.push_back(cell->targetSize->id);
    return ids;
  }

  std::unique_ptr<FCTargetListVC> vc;
};

TEST_F(TargetList, LoadsTheListWhenBuiltAndShowsOneRowPerSize) {
  EXPECT_EQ(QVTargetSizeList::list.size(), QVTargetSizeList::defaultList().size());
  ASSERT_EQ(vc->tblTargetList->rowCount(), static_cast<int>(QVTargetSizeList::list.size()));
  FCTargetListCell *cell = vc->cellAt(0);
  ASSERT_NE(cell, nullptr);
  const auto &first = QVTargetSizeList::list.front();
  EXPECT_EQ(cell->lblTitle->text().toStdString(), first->title);
  EXPECT_EQ(cell->ratioText().toStdString(), first->displayRatio.value_or(""));
  EXPECT_TRUE(TestEnv::waitFor([cell] { return cell->lblRatio->text() == cell->ratioText(); }))
      << "shown whole where there is room";
  EXPECT_EQ(cell->lblDescription->text().toStdString(), first->description);
}

TEST_F(TargetList, SearchFiltersAsTheUserTypes) {
  auto banner = makeSize("size-banner", "Web Banner", 3.0f, "3:1");
  banner->fileSuffix = "wide_strip";
  banner->targetType = QVTargetSize::TargetType::fixedResolution;
  banner->width = 1500;
  banner->height = 500;
  auto poster = makeSize("size-poster", "Poster", 0.7071f, "A-Series");
  poster->maxWidth = 2480;
  auto square = makeSize("size-square", "Square", 1.0f); // no short text at all
  useList({banner, poster, square});

  const struct {
    const char *search;
    std::vector<std::string> ids;
  } rows[] = {
      {"", {"size-banner", "size-poster", "size-square"}},
      {"wide_strip", {"size-banner"}}, // suffix
      {"A-Series", {"size-poster"}},   // display ratio
      {"1500", {"size-banner"}},       // pixel width
      {"2480", {"size-poster"}},       // bound
      {"nothing like it", {}},         // no match: said in the list
      {"size-square", {}},             // the id is not searched
      {"square", {"size-square"}},     // title, any case
  };
  for (const auto &r : rows) {
    vc->srcSearch->clear();
    QTest::keyClicks(vc->srcSearch, r.search);
    EXPECT_EQ(vc->searchedString, r.search);
    EXPECT_EQ(shownIds(), r.ids) << "search \"" << r.search << "\"";
    const bool none = r.ids.empty();
    EXPECT_EQ(vc->lblNoMatch->isVisibleTo(vc.get()), none) << "search \"" << r.search << "\"";
    if (none) {
      EXPECT_EQ(vc->lblNoMatch->text().toStdString(),
                std::string("No size matches “") + r.search + "”");
    }
  }
}

TEST_F(TargetList, RatioRectangleIsCentredInTheUnitSquare) {
  const struct {
    float ratio;
    QRectF rect;
  } rows[] = {
      {16.0f / 9.0f, {0.0, 0.21875, 1.0, 0.5625}},
      {0.5f, {0.25, 0.0, 0.5, 1.0}},
      {1.0f, {0.0, 0.0, 1.0, 1.0}},
      {0.0f, {0.0, 0.0, 1.0, 1.0}}, // not a ratio: the whole square
  };
  for (const auto &r : rows) {
    const QRectF got = FCTargetListCell::ratioRectangle(r.ratio);
    EXPECT_NEAR(got.x(), r.rect.x(), 1e-6) << r.ratio;
    EXPECT_NEAR(got.y(), r.rect.y(), 1e-6) << r.ratio;
    EXPECT_NEAR(got.width(), r.rect.width(), 1e-6) << r.ratio;
    EXPECT_NEAR(got.height(), r.rect.height(), 1e-6) << r.ratio;
  }
  // What a row draws: the same rectangle, thin purple while inactive (another size is ticked:
  // with none ticked every size is exported, and shown so).
  FCSession::selectedTargetIdList() = {"other"};
  useList({makeSize("wide", "Wide", 16.0f / 9.0f, "16:9"), makeSize("other", "Other", 1.0f)});
  FCTargetListCell *cell = vc->cellAt(0);
  ASSERT_NE(cell, nullptr);
  EXPECT_NEAR(cell->imgRatioRectangle->normalizedTo1Rect().height(), 0.5625, 1e-6);
  auto *outline = cell->imgRatioRectangle->drawNormalizedRectView();
  ASSERT_NE(outline, nullptr);
  EXPECT_DOUBLE_EQ(outline->lineWidth(), 1.0);
  EXPECT_EQ(outline->color(), QColor::fromRgbF(0.6f, 0.2f, 0.6f, 1.0f));
}

// A row is looked at, the check box ticks: a click on a row (or an arrow key) makes its size
// current and never changes what is ticked.
TEST_F(TargetList, ARowMakesItsSizeCurrentAndTheCheckBoxTicksIt) {
  useList({makeSize("a", "Alpha", 1.0f, "1:1"), makeSize("b", "Beta", 2.0f, "2:1")});
  FCSession::select("b");
  FCSession::currentTargetId().reset();
  auto *table = vc->tblTargetList;
  const std::vector<std::string> ticked = {"b"};

  table->selectRow(0);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("a"));
  EXPECT_EQ(FCSession::selectedTargetIdList(), ticked) << "a row click ticks nothing";
  table->selectRow(1);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("b"));
  EXPECT_EQ(FCSession::selectedTargetIdList(), ticked) << "nor unticks";

  // A click on a row's text selects the row; a click on its buttons does not.
  QTest::mouseClick(vc->cellAt(0)->btnSettings, Qt::LeftButton);
  auto *editor = vc->findChild<FCTargetSizeVC *>("FCTargetSizeVC");
  ASSERT_NE(editor, nullptr) << "the edit button opens the editor";
  editor->btnCancel->click();
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("b"));
  QTest::mouseClick(vc->cellAt(0)->lblTitle, Qt::LeftButton);
  EXPECT_EQ(table->selectedRow(), 0);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("a"));

  // The arrow keys move the selection, and so the current size.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Down);
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("b"));
  EXPECT_EQ(FCSession::selectedTargetIdList(), ticked);

  // The check box ticks: the row's outline turns thick and light grey on the next turn.
  vc->cellAt(0)->btnActivate->click();
  EXPECT_TRUE(FCSession::isSelected("a"));
  ASSERT_TRUE(TestEnv::waitFor([&] {
    auto *cell = vc->cellAt(0);
    return cell && cell->imgRatioRectangle->drawNormalizedRectView()->lineWidth() == 3.0;
  }));
  EXPECT_EQ(vc->cellAt(0)->imgRatioRectangle->drawNormalizedRectView()->color(),
            QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
  vc->cellAt(1)->btnActivate->click();
  EXPECT_FALSE(FCSession::isSelected("b"));
}

// Wherever the current size changes (the bar, the next and previous format commands, a
// search that hides and shows rows), the list's highlight is on its row.
TEST_F(TargetList, TheHighlightFollowsTheCurrentSize) {
  useList({makeSize("a", "Alpha", 1.0f, "1:1"), makeSize("b", "Beta", 2.0f, "2:1"),
           makeSize("c", "Gamma", 0.5f, "1:2")});
  for (const char *id : {"a", "b", "c"})
    FCSession::select(id);
  auto *table = vc->tblTargetList;
  const auto highlighted = [&](int row) {
    return TestEnv::waitFor([&] { return table->selectedRow() == row; });
  };
  ASSERT_TRUE(highlighted(2)) << "c, selected last, is current";
  fcMakeCurrent("a"); // what a click on the bar's tab does
  EXPECT_TRUE(highlighted(0));
  FCSession::selectNext(true); // Ctrl+]
  QVNotify::notify(FCNotification::kTargetListSelected);
  EXPECT_TRUE(highlighted(1));
  FCSession::selectNext(false); // Ctrl+[
  QVNotify::notify(FCNotification::kTargetListSelected);
  EXPECT_TRUE(highlighted(0));
  // A search that hides the current row highlights none; clearing it finds the row again.
  QTest::keyClicks(vc->srcSearch, "Gamma");
  EXPECT_TRUE(highlighted(-1));
  vc->srcSearch->clear();
  EXPECT_TRUE(highlighted(0));
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>("a"))
      << "showing the highlight changes nothing";
}

// The built-in sizes by title, ratio text and suffix; "portrait" also finds the stored
// spelling "Potrait" (and the description of 8:9, which says "portrait").
TEST_F(TargetList, SearchFindsTheBuiltInSizes) {
  useList(QVTargetSizeList::defaultList());
  const struct {
    const char *search;
    std::vector<std::string> ids;
  } rows[] = {
      {"portrait",
       {"QVTargetSize.default.9x16", "QVTargetSize.default.2x3", "QVTargetSize.default.8x9"}},
      {"9:16", {"QVTargetSize.default.9x16"}},
      {"sqr", {"QVTargetSize.default.square"}},
      {"golden", {"QVTargetSize.default.phi"}},
      {"tw-8x9", {"QVTargetSize.default.8x9"}},
  };
  for (const auto &r : rows) {
    vc->srcSearch->clear();
    QTest::keyClicks(vc->srcSearch, r.search);
    EXPECT_EQ(shownIds(), r.ids) << "search \"" << r.search << "\"";
  }
}

TEST_F(TargetList, RemovalAsksFirstAndWritesTheListFileAtOnce) {
  auto keep = makeSize("keep", "Keeper", 1.0f, "1:1");
  auto drop = makeSize("drop", "Dropped Size", 2.0f, "2:1");
  useList({keep, drop});
  QVTargetSizeList::save(drop); // the list file now holds both
  ASSERT_NE(readListFile().find("\"drop\""), std::string::npos);

  // Cancel first: nothing changes.
  auto seen = answerNextAlert("Cancel");
  vc->cellAt(1)->btnDelete->click();
  EXPECT_EQ(seen->text, "Remove the size “Dropped Size”?");
  EXPECT_EQ(seen->informativeText, "Do you really want to remove Dropped Size?");
  EXPECT_TRUE(seen->buttons.contains("Cancel") && seen->buttons.contains("Remove"));
  EXPECT_EQ(seen->defaultButton, "Cancel");
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"keep", "drop"}));

  // Remove, from the keyboard this time: gone from the table and from the file, also after a
  // restart.
  vc->tblTargetList->setCurrentCell(1, 0, QItemSelectionModel::NoUpdate);
  vc->tblTargetList->setFocus();
  answerNextAlert("Remove");
  QTest::keyClick(vc->tblTargetList, Qt::Key_Delete);
  EXPECT_EQ(shownIds(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(readListFile().find("\"drop\""), std::string::npos);
  EXPECT_NE(readListFile().find("\"keep\""), std::string::npos);
  QVTargetSizeList::resetForTesting();
  QVTargetSizeList::load();
  EXPECT_FALSE(std::any_of(QVTargetSizeList::list.begin(), QVTargetSizeList::list.end(),
                           [](const QVTargetSizePtr &s) { return s->id == "drop"; }));
}

TEST_F(TargetList, EscapeOrClosingTheRemovalQuestionKeepsTheSize) {
  for (const Dismiss how : {Dismiss::escapeKey, Dismiss::closeButton}) {
    // The list is rebuilt for both ways of closing, so a size lost in the first pass cannot affect
    // the second.
    useList({makeSize("keep", "Keeper", 1.0f, "1:1"), makeSize("drop", "Dropped", 2.0f, "2:1")});
    dismissNextAlert(how);
    vc->cellAt(1)->btnDelete->click();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"keep", "drop"}))
        << (how == Dismiss::escapeKey ? "Escape" : "close button");
    EXPECT_EQ(QVTargetSizeList::list.size(), 2u);
  }
}

TEST_F(TargetList, AddingASizeClearsTheSearchButEditingKeepsIt) {
  QTest::keyClicks(vc->srcSearch, "Square");
  const std::size_t shownWhileSearching = shownIds().size();
  ASSERT_LT(shownWhileSearching, QVTargetSizeList::list.size());

  // Editing an existing size keeps the search.
  auto existing = QVTargetSizeList::list.front();
  vc->targetSizeSaved(existing);
  EXPECT_EQ(vc->srcSearch->text(), "Square");

  // A new size through the new-size button and the editor's OK: it arrives ticked, current.
  FCSession::select(existing->id);
  vc->btnNew->click();
  auto *editor = vc->window()->findChild<FCTargetSizeVC *>("FCTargetSizeVC");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(TestEnv::waitFor([&] { return editor->isVisible(); }));
  editor->fldTitle->setText("Banner of Mine");
  editor->btnOk->click();
  EXPECT_TRUE(vc->srcSearch->text().isEmpty());
  EXPECT_TRUE(vc->searchedString.empty());
  const auto ids = shownIds();
  ASSERT_EQ(ids.size(), QVTargetSizeList::list.size());
  EXPECT_EQ(vc->cellAt(static_cast<int>(ids.size()) - 1)->lblTitle->text(), "Banner of Mine");
  EXPECT_NE(readListFile().find("Banner of Mine"), std::string::npos);
  const std::string added = QVTargetSizeList::list.back()->id;
  EXPECT_TRUE(FCSession::isSelected(added));
  EXPECT_TRUE(FCSession::isSelected(existing->id)) << "and nothing else is unticked";
  EXPECT_EQ(FCSession::currentTargetId(), std::optional<std::string>(added));
}

TEST_F(TargetList, EveryControlIsReachableByTab) {
  const auto reached = tabReachable(vc->srcSearch);
  FCTargetListCell *cell = vc->cellAt(0);
  ASSERT_NE(cell, nullptr);
  for (QWidget *w : std::initializer_list<QWidget *>{
           vc->tblTargetList, vc->btnNew, cell->btnActivate, cell->btnSettings, cell->btnDelete})
    EXPECT_TRUE(reached.count(w)) << w->metaObject()->className();
}

} // namespace

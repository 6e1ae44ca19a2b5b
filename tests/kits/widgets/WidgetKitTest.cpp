// SPDX-License-Identifier: Apache-2.0
// The smaller pieces of the widget kit: named images, the slider binder, file dialogs, sheets,
// the two-button question, the about window, bringing the main window forward.
#include "kits/common/Prefs.h"
#include "kits/widgets/Draw.h"
#include "kits/widgets/QVAboutVC.h"
#include "kits/widgets/QVAlert.h"
#include "kits/widgets/QVFileDialogs.h"
#include "kits/widgets/QVWindows.h"
#include "kits/widgets/ih_slider.h"

#include "support/TestEnv.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// Drives the widget helpers with real Qt widgets and checks what they show, return and call back.
// Helpers that hand back their window (openMultiple, sheet, the about window) are driven straight
// from the test body. Those that block until answered (twoButtons, fu_selectFolderUrl) need a zero
// timer queued before the call: it fires inside the dialog's own event loop and finds the dialog
// as the active modal widget. MainWindowTest registers one visible main window for the length of a
// case, file cases work below TestEnv::root(), and the slider case with a key goes through the
// preferences store.
TEST(Draw, NamedImagesOfTheApplicationExist) {
  const struct {
    const char *name;
    // A lower bound in pixels, so artwork may grow without a change here.
    QSize atLeast;
  } rows[] = {
      {"FC_DragHereImage_00000", {200, 150}},
      {"TX_Checkerboard (0-00-00-00)", {1024, 768}},
      {"TX_Progress_00000", {32, 32}},
      {"TX_About_00000", {200, 120}},
      {"tavolux", {256, 256}},
  };
  for (const auto &r : rows) {
    const QImage img = Draw::getImage(r.name);
    ASSERT_FALSE(img.isNull()) << r.name;
    EXPECT_GE(img.width(), r.atLeast.width()) << r.name;
    EXPECT_GE(img.height(), r.atLeast.height()) << r.name;
    EXPECT_FALSE(Draw::getImageData(r.name).isEmpty()) << r.name;
  }
  const QIcon icon = Draw::applicationIcon();
  // The list is compared whole: a further size, a missing one or another order fails.
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{256, 256}, {512, 512}}));
  EXPECT_TRUE(Draw::getImage("NoSuchImage").isNull());
  EXPECT_TRUE(Draw::getImageData("NoSuchImage").isEmpty());
}

TEST(Draw, DoubleResolutionFramesPaintAtTheSameLogicalSize) {
  // size() counts stored pixels and deviceIndependentSize() divides them by the pixel ratio. A
  // frame of 200 x 150 at ratio 1 therefore needs 400 x 300 at ratio 2 to fill the same place on
  // screen.
  const QImage one = Draw::getImage("FC_DragHereImage_00000", 1.0);
  const QImage two = Draw::getImage("FC_DragHereImage_00000", 2.0);
  EXPECT_EQ(two.size(), one.size() * 2);
  EXPECT_DOUBLE_EQ(two.devicePixelRatio(), 2.0);
  EXPECT_EQ(two.deviceIndependentSize(), one.deviceIndependentSize());
  const auto frames = Draw::getFrames("FC_DragHereImage_");
  EXPECT_GT(frames.size(), 1u);
  // The frame number is padded with zeros to five digits, the form the image names above use.
  EXPECT_EQ(Draw::frameName("TX_Progress_", 7), "TX_Progress_00007");
}

// One row of the slider table. The slider holds whole numbers, so a value is kept as value times
// ten to the power of decimals: 2.5 with one decimal sits at 25, and position 37 reads back as
// 3.7. A multiplier of 100 leaves the position alone (85 stays 85) but the label becomes "85 %".
struct SliderCase {
  const char *name;
  int min, max;
  double defaultValue;
  int decimals;
  double multiplier;
  int expectedPosition;
  QString expectedLabel;
  // Must differ from expectedPosition: QSlider reports a change only when its value really
  // changes, and the handler would stay silent otherwise.
  int movedTo;
  double expectedValue;
};

// GoogleTest finds this overload by argument type and prints the row's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const SliderCase &c, std::ostream *os) {
  *os << c.name;
}

class SliderTest : public ::testing::TestWithParam<SliderCase> {};

TEST_P(SliderTest, StartsAtTheValueShowsItAndFollowsTheSlider) {
  const SliderCase &c = GetParam();
  QSlider slider;
  QLabel label;
  // The range comes first because QSlider clamps to it. In the last row 12.0 asks for position
  // 120, the slider stops at 100, and the label has to show the clamped 10.0 rather than 12.0.
  slider.setRange(c.min, c.max);
  ih_slider binder(&slider, &label, std::nullopt, c.defaultValue, c.decimals, c.multiplier);
  EXPECT_EQ(slider.value(), c.expectedPosition);
  EXPECT_EQ(label.text(), c.expectedLabel);
  // No row expects -1, so a handler that is not called cannot pass unnoticed.
  double seen = -1;
  binder.setChangeHandler([&](double v) { seen = v; });
  slider.setValue(c.movedTo);
  EXPECT_DOUBLE_EQ(binder.value(), c.expectedValue);
  EXPECT_DOUBLE_EQ(seen, c.expectedValue);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SliderTest,
    ::testing::Values(SliderCase{"zoom_one_decimal", 10, 100, 2.5, 1, 1.0, 25, "2.5", 37, 3.7},
                      SliderCase{"quality_percent", 0, 100, 85, 0, 100.0, 85, "85 %", 60, 60},
                      SliderCase{"weight_plain", 0, 10, 3, 0, 1.0, 3, "3", 7, 7},
                      SliderCase{"value_beyond_range_is_clamped", 10, 100, 12.0, 1, 1.0, 100,
                                 "10.0", 10, 1.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ih_slider, PreferenceKeyRemembersTheValue) {
  prefs_setValueString("Test.slider", ""); // unreadable: the default value holds
  QSlider slider;
  QLabel label;
  slider.setRange(0, 100);
  {
    // The inner scope ends this binder before the next one takes over the same slider and label,
    // so two binders never answer one move.
    ih_slider binder(&slider, &label, std::string("Test.slider"), 40, 0, 1.0);
    EXPECT_EQ(slider.value(), 40);
    slider.setValue(65);
  }
  // The default is 40 once more; reading 65 shows that the remembered value wins over it.
  ih_slider again(&slider, &label, std::string("Test.slider"), 40, 0, 1.0);
  EXPECT_DOUBLE_EQ(again.value(), 65);
  EXPECT_EQ(label.text(), "65");
  EXPECT_EQ(prefs_getValueString("Test.slider", ""), "65");
}

TEST(QVFileDialogs, NameFilterListsBothSpellings) {
  // Each extension is listed in lower and then upper case, whichever way it was given, since file
  // name patterns can be case sensitive.
  EXPECT_EQ(QVFileDialogs::nameFilter({"jpg", "PNG"}), "Images (*.jpg *.JPG *.png *.PNG)");
}

TEST(QVFileDialogs, OpenMultipleHandsOnTheChosenFilesAndNothingOnCancel) {
  const QString dir = TestEnv::root() + "/pictures";
  QDir().mkpath(dir);
  for (const char *n : {"a.jpg", "b.PNG", "c.txt"}) {
    QFile f(dir + "/" + n);
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
  std::vector<std::filesystem::path> chosen;
  int calls = 0;
  auto callback = [&](const std::vector<std::filesystem::path> &files) {
    chosen = files;
    ++calls;
  };
  // The call returns with the dialog still open, and the answer arrives later through the
  // callback. The locals that the callback captures by reference must therefore outlive the
  // dialog's use.
  QFileDialog *dialog =
      QVFileDialogs::openMultiple("Open Image", "Select the Image to Analyze and Process",
                                  {"jpg", "png"}, dir.toStdString(), callback);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Open Image");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->directory().absolutePath(), dir);
  auto *message = dialog->findChild<QLabel *>("lblMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), "Select the Image to Analyze and Process");
  // Several names go in as one string, each in quotes, the way a user types them into the file
  // name field.
  dialog->selectFile("\"a.jpg\" \"b.PNG\"");
  // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(QString::fromStdString(chosen[0].filename().string()), "a.jpg");
  EXPECT_EQ(QString::fromStdString(chosen[1].filename().string()), "b.PNG");

  QFileDialog *again =
      QVFileDialogs::openMultiple("Open Image", "", {"jpg"}, dir.toStdString(), callback);
  // Cancelling must not call back even with an empty list: calls keeps the 1 from the first
  // dialog.
  again->reject();
  EXPECT_EQ(calls, 1);
}

// Gives each case a shown main window, known to QVWindows, for sheets and questions to attach to.
class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    main.resize(500, 400);
    main.show();
    QVWindows::setMainWindow(&main);
  }
  // Runs before the fixture's members are destroyed, so the registration is withdrawn while main
  // still exists.
  void TearDown() override { QVWindows::setMainWindow(nullptr); }
  QMainWindow main;
};

TEST_F(MainWindowTest, SheetIsWindowModalFixedAndCallsBackInOrder) {
  auto *dialog = new QDialog;
  dialog->setObjectName("FCSettingsVC");
  auto *layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel("settings"));
  std::vector<std::string> order;
  // With a null parent the sheet goes to the registered main window. The QPointer turns null when
  // the dialog is deleted, which a plain pointer could not tell.
  QPointer<QDialog> sheet = QVWindows::sheet(
      dialog, nullptr, true,
      [&](QDialog *d) { order.push_back("instantiated " + d->objectName().toStdString()); },
      [&] { order.push_back("appeared"); });
  // Comparing the whole list also proves that "appeared" has not run yet: it needs the event loop,
  // which waitFor turns below.
  EXPECT_EQ(order, std::vector<std::string>{"instantiated FCSettingsVC"});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->parentWidget(), &main);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Equal minimum and maximum sizes are what keeps the user from resizing the sheet.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  ASSERT_TRUE(TestEnv::waitFor([&] { return order.size() == 2; }));
  EXPECT_EQ(order[1], "appeared");
  dialog->accept();
  EXPECT_TRUE(TestEnv::waitFor([&] { return sheet.isNull(); })); // deletes itself
}

TEST_F(MainWindowTest, TwoButtonsIsTrueForTheFirstButtonOnly) {
  for (int index : {0, 1}) {
    // Queued before the blocking call below; without it nobody would press a button and the call
    // would not return.
    QTimer::singleShot(0, [index] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), "Remove the selected size?");
      for (QAbstractButton *b : box->buttons())
        if (b->text() == (index == 0 ? "Remove" : "Cancel"))
          b->click();
    });
    const bool result = QVAlert::twoButtons("Remove the selected size?", "It cannot be undone.",
                                            "Remove", "Cancel");
    EXPECT_EQ(result, index == 0);
  }
}

TEST_F(MainWindowTest, TwoButtonsEscapeAndCloseChooseTheCancelButton) {
  // Whichever side the cancel button is on, leaving the box without a choice is that answer.
  const struct {
    QVAlert::Cancel cancel;
    bool byEscape;
    bool expected; // true: the first button
  } rows[] = {
      {QVAlert::Cancel::first, true, true},
      {QVAlert::Cancel::first, false, true},
      {QVAlert::Cancel::second, true, false},
      {QVAlert::Cancel::second, false, false},
  };
  for (const auto &row : rows) {
    QString defaultText;
    // The default button is read while the box is open, as the box cannot be reached once
    // twoButtons has returned.
    QTimer::singleShot(0, [&defaultText, byEscape = row.byEscape] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
      if (byEscape)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        box->close();
    });
    // The labels swap along with the row, so the button reading "Cancel" is on the side that
    // row.cancel names.
    const bool firstCancels = row.cancel == QVAlert::Cancel::first;
    const bool result =
        QVAlert::twoButtons("Remove Settings", "Really?", firstCancels ? "Cancel" : "Remove",
                            firstCancels ? "Remove" : "Cancel", row.cancel);
    EXPECT_EQ(result, row.expected) << (row.byEscape ? "Escape" : "close") << " "
                                    << (firstCancels ? "cancel first" : "cancel second");
    EXPECT_EQ(defaultText, "Cancel") << "Return must not destroy either";
  }
}

TEST_F(MainWindowTest, AboutFillsInTheVersionAndAnimates) {
  QCoreApplication::setApplicationVersion("1.2.3");
  const std::string text = QVAboutVC::bundledAboutText();
  // Without the placeholder in the bundled text, the replacement checks below would prove nothing.
  ASSERT_NE(text.find("%VERSION%"), std::string::npos);
  QVAboutVC *about = QVAboutVC::show("TX_About", text, {""});
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_TRUE(about->aboutText().contains("1.2.3"));
  EXPECT_FALSE(about->aboutText().contains("%VERSION%"));
  EXPECT_GT(about->frameCount(), 1);
  // Shown again: the same window.
  EXPECT_EQ(QVAboutVC::show("TX_About", "Tavolux %VERSION%", {"About"}), about);
  // The second call replaces the text and title of the window already open, and fills in the
  // version again.
  EXPECT_EQ(about->aboutText(), "Tavolux 1.2.3");
  EXPECT_EQ(about->windowTitle(), "About");
  about->close();
}

TEST_F(MainWindowTest, BringToForegroundRestoresAMinimisedMainWindow) {
  main.showMinimized();
  ih_bringToForeground();
  EXPECT_FALSE(main.isMinimized());
  EXPECT_TRUE(main.isVisible());
}

} // namespace

namespace {

TEST(fu_selectFolderUrl, GivesTheChosenFolderOrNoneWhenCancelled) {
  const QString dir = TestEnv::root() + "/exports";
  // The folder has to exist, because a dialog in Directory mode accepts existing folders only.
  QDir().mkpath(dir);
  for (bool accept : {true, false}) {
    QTimer::singleShot(0, [accept] {
      auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
      QMetaObject::invokeMethod(d, accept ? "accept" : "reject");
    });
    // Nothing is selected in the dialog: accepting it as it opens gives the starting folder, and
    // rejecting it gives an empty optional.
    const auto chosen = fu_selectFolderUrl("Select Destination Folder", "",
                                           std::filesystem::path(dir.toStdString()));
    if (accept) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(QString::fromStdString(chosen->string()), dir);
    } else {
      EXPECT_FALSE(chosen.has_value());
    }
  }
}

} // namespace

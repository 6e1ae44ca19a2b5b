// SPDX-License-Identifier: Apache-2.0
// The target size editor: parsing of its fields, what changes at once and what only on OK,
// and the keyboard.
#include "TargetsTestSupport.h"

#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/QVSlider.h"
#include "kits/widgets/QVTextField.h"
#include "kits/widgets/ih_slider.h"
#include "ui/targets/FCTargetSizeVC.h"

#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cmath>

using namespace targets_test;

namespace {

// Works the size editor through its real widgets and checks both the size object and what the
// delegate below was handed. Input takes two paths. Mode radios, check boxes, sliders and file
// types write to the size at once, so Cancel does not take them back. Text fields are read only on
// OK, which either refuses, marks the field and stays open, or writes the size, calls the delegate
// and closes. Tests keep their own pointer to the size they open, so they see both kinds of change
// without asking the editor.
class Recorder : public FCTargetSizeVCDelegate {
public:
  void targetSizeSaved(const QVTargetSizePtr &size) override { saved.push_back(size); }
  std::vector<QVTargetSizePtr> saved;
};

class Editor : public CleanState {
protected:
  void SetUp() override {
    CleanState::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
  }
  // The window goes before the base resets the global state, and takes its child widgets with it.
  // The recorder is a plain member and lives until the fixture is destroyed, so the delegate
  // pointer outlasts the window.
  void TearDown() override {
    window.reset();
    CleanState::TearDown();
  }
  // Null opens the editor for a new size. The caller does not own the result: once closed, the
  // editor deletes itself on a later turn of the event loop, so a test that lets events run after
  // closing needs a QPointer.
  FCTargetSizeVC *open(QVTargetSizePtr size) {
    FCTargetSizeVC *vc = FCTargetSizeVC::openEditor(window.get(), std::move(size), &recorder);
    EXPECT_TRUE(TestEnv::waitFor([vc] { return vc->isVisible(); }));
    return vc;
  }

  std::unique_ptr<QWidget> window;
  Recorder recorder;
};

TEST(EditorParsing, IntegersAreAnOptionalSignAndDigitsOnly) {
  // The whole text must be the number: spaces are not trimmed, and the last row is refused because
  // it does not fit an int.
  const struct {
    const char *text;
    std::optional<int> value;
  } rows[] = {
      {"800", 800}, {"+800", 800},       {"-5", -5},  {"0", 0},  {"", {}},  {" 800", {}},
      {"800 ", {}}, {"800px", {}},       {"8.0", {}}, {"+", {}}, {"-", {}}, {"+-5", {}},
      {"1e3", {}},  {"99999999999", {}},
  };
  for (const auto &r : rows)
    EXPECT_EQ(FCTargetSizeVC::parseInteger(r.text), r.value) << '"' << r.text << '"';
}

TEST(EditorParsing, RatioIsADecimalOrWidthToHeightElseRefused) {
  // Only finite ratios above zero are accepted, and 1e60 is too large for a float. Unlike
  // integers, spaces around the numbers are allowed. The comparison is exact, so "16:9", "16/9"
  // and "1.7777778" must all give the same float as 16.0f / 9.0f.
  const struct {
    const char *text;
    std::optional<float> ratio;
  } rows[] = {
      {"1.5", 1.5f},
      {"1.7777778", 16.0f / 9.0f},
      {"+2", 2.0f},
      {"16:9", 16.0f / 9.0f},
      {"16/9", 16.0f / 9.0f},
      {" 4 : 3 ", 4.0f / 3.0f},
      {"2.35:1", 2.35f},
      {" 1.5", 1.5f},
      {"", {}},
      {"abc", {}},
      {"0", {}},
      {"-2", {}},
      {"nan", {}},
      {"inf", {}},
      {"1e60", {}},
      {"1,5", {}},
      {"16:", {}},
      {":9", {}},
      {"16:0", {}},
      {"16:9:1", {}},
      {"16x9", {}},
  };
  for (const auto &r : rows)
    EXPECT_EQ(FCTargetSizeVC::parseRatio(r.text), r.ratio) << '"' << r.text << '"';
}

// A new size arrives with "Title" and "Ratio" as placeholders, not as text: OK is refused
// until a title is typed, and the suffix then comes from the title.
TEST_F(Editor, ANewSizeNeedsATitleAndGetsASuffixFromIt) {
  FCTargetSizeVC *vc = open(nullptr);
  EXPECT_EQ(vc->objectName(), "FCTargetSizeVC");
  EXPECT_EQ(vc->windowModality(), Qt::WindowModal);
  EXPECT_EQ(vc->fldTitle->text(), "");
  EXPECT_EQ(vc->fldTitle->placeholderText(), "Title");
  EXPECT_EQ(vc->fldShortTitle->text(), "");
  EXPECT_EQ(vc->fldShortTitle->placeholderText(), "Ratio");
  // The ratio is real text, not a placeholder, so the missing title is the only reason for OK to
  // refuse.
  EXPECT_EQ(vc->fldRatio->text(), "1.0");
  EXPECT_EQ(vc->sldSize->value(), 80);
  EXPECT_TRUE(vc->radModeRatio->isChecked());
  EXPECT_FALSE(vc->chkAutoCloseUp->isChecked());
  vc->btnOk->click();
  EXPECT_TRUE(recorder.saved.empty()) << "no size without a title";
  EXPECT_TRUE(vc->isVisible());
  EXPECT_TRUE(FCTargetSizeVC::isMarkedInvalid(vc->fldTitle));

  QTest::keyClicks(vc->fldTitle, "Banner of Mine");
  EXPECT_FALSE(FCTargetSizeVC::isMarkedInvalid(vc->fldTitle)) << "the mark goes with typing";
  // The suggestion follows the title as it is typed, but only as a placeholder; OK uses it because
  // the suffix field itself is empty.
  EXPECT_EQ(vc->fldFileSuffix->placeholderText(), "banner-of-mine");
  vc->btnOk->click();
  ASSERT_EQ(recorder.saved.size(), 1u);
  const QVTargetSize &s = *recorder.saved.front();
  EXPECT_EQ(s.title, "Banner of Mine");
  EXPECT_EQ(s.fileSuffix, "banner-of-mine");
  // An empty short title is stored as an empty string, not as an absent value.
  EXPECT_EQ(s.displayRatio, std::optional<std::string>(""));
  EXPECT_EQ(s.targetType, QVTargetSize::TargetType::ratio);
  EXPECT_EQ(s.ratio, 1.0f);
  EXPECT_FALSE(s.width || s.height || s.maxWidth || s.maxHeight);
  EXPECT_FALSE(s.autoCloseUp_ && s.autoCloseUp_->perform);
  EXPECT_FALSE(s.export_.overrideGlobal);
  EXPECT_FALSE(s.id.empty());
}

TEST(EditorSuffix, ComesFromTheTitle) {
  // Letters become lower case, each run of other characters becomes one hyphen, and none is left
  // at the ends: ": " and " / " give one hyphen each. Letters outside ASCII stay, and a title
  // without letters or digits gives an empty suffix.
  const struct {
    const char *title, *suffix;
  } rows[] = {{"Banner of Mine", "banner-of-mine"},
              {"  Poster: A3 / 300 dpi ", "poster-a3-300-dpi"},
              {"Größe", "größe"},
              {"!!!", ""}};
  for (const auto &r : rows)
    EXPECT_EQ(FCTargetSizeVC::suggestedSuffix(r.title), r.suffix) << r.title;
}

TEST_F(Editor, FieldsAreReadBackOnOk) {
  using T = QVTargetSize::TargetType;
  // Each mode reads only its own fields. A resolution ignores the ratio text and derives it from
  // the pixels, 1920 / 1080 giving 16:9, and both pixel counts must be above zero. A ratio ignores
  // the pixel fields, so 1920 and 1080 stay unset in the first ratio row. Bounds never refuse OK:
  // " 800" and "800px" do not parse and are simply left unset.
  const struct {
    T mode;
    const char *width, *height, *ratio, *boundW, *boundH;
    std::optional<int> w, h;
    float expectedRatio;
    std::optional<int> maxW, maxH;
    bool saved; // false: OK is refused (a ratio that does not read, a resolution without its
                // pixels), the field is marked and nothing changes
  } rows[] = {
      {T::fixedResolution, "1920", "1080", "", "", "", 1920, 1080, 16.0f / 9.0f, {}, {}, true},
      {T::fixedResolution, "1920", "", "1.5", "800", "", {}, {}, 1.0f, {}, {}, false},
      {T::fixedResolution, "", "", "1.5", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::fixedResolution, "1920", "0", "2.0", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::fixedResolution, "0", "1080", "3", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::fixedResolution, "1920", "-5", "3", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::ratio, "1920", "1080", "16:9", " 800", "800px", {}, {}, 16.0f / 9.0f, {}, {}, true},
      {T::ratio, "", "", "", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::ratio, "", "", "abc", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::ratio, "", "", "0", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::ratio, "", "", "nan", "", "", {}, {}, 1.0f, {}, {}, false},
      {T::ratio, "", "", "1.5", "640", "480", {}, {}, 1.5f, 640, 480, true},
  };
  std::size_t saved = 0;
  for (const auto &r : rows) {
    // A fresh size with ratio 1 for each row, so a refused row can show that nothing was written.
    auto size = makeSize({}, "Row", 1.0f, "x");
    size->targetType = r.mode;
    FCTargetSizeVC *vc = open(size);
    vc->fldResolutionWidth->setText(r.width);
    vc->fldResolutionHeight->setText(r.height);
    vc->fldRatio->setText(r.ratio);
    vc->fldBoundToWidth->setText(r.boundW);
    vc->fldBoundToHeight->setText(r.boundH);
    vc->btnOk->click();
    const std::string row = std::string(r.width) + "/" + r.height + " ratio \"" + r.ratio + "\"";
    // Read straight after the click, before the event loop turns: an accepted editor is already
    // hidden but not yet deleted.
    EXPECT_EQ(vc->isVisible(), !r.saved) << row;
    if (!r.saved) {
      // For a resolution either pixel field may carry the mark, since the rows leave out or spoil
      // one or both.
      const bool marked = r.mode == T::ratio
                              ? vc->isRatioMarkedInvalid()
                              : FCTargetSizeVC::isMarkedInvalid(vc->fldResolutionWidth) ||
                                    FCTargetSizeVC::isMarkedInvalid(vc->fldResolutionHeight);
      EXPECT_TRUE(marked) << row;
      // A refused editor is still open and has to be closed before the next row opens its own.
      vc->btnCancel->click();
    }
    saved += r.saved ? 1 : 0;
    EXPECT_EQ(size->width, r.w) << row;
    EXPECT_EQ(size->height, r.h) << row;
    EXPECT_EQ(size->ratio, r.expectedRatio) << row;
    EXPECT_EQ(size->maxWidth, r.maxW) << row;
    EXPECT_EQ(size->maxHeight, r.maxH) << row;
  }
  // One delegate call for each accepted row, three in all; refusing and cancelling add none.
  EXPECT_EQ(recorder.saved.size(), saved);
}

TEST_F(Editor, ModeRadiosShowTheirFields) {
  auto size = makeSize({}, "Mode", 1.0f, "1:1");
  FCTargetSizeVC *vc = open(size);
  // isHidden asks about the widget's own state, so the answer does not depend on whether its
  // parents are on screen.
  EXPECT_FALSE(vc->fldRatio->isHidden());
  EXPECT_TRUE(vc->fldResolutionWidth->isHidden());
  vc->radModeResolution->click();
  EXPECT_EQ(size->targetType, QVTargetSize::TargetType::fixedResolution) << "at once";
  EXPECT_TRUE(vc->fldRatio->isHidden());
  EXPECT_FALSE(vc->fldResolutionWidth->isHidden() || vc->lblResolutionX->isHidden() ||
               vc->fldResolutionHeight->isHidden());
  EXPECT_FALSE(vc->radModeRatio->isChecked());
  // Bounds belong to both modes and stay when the radios switch.
  EXPECT_FALSE(vc->fldBoundToWidth->isHidden());

  // A size made elsewhere may be resize-only: neither group, neither radio.
  size->targetType = QVTargetSize::TargetType::resizeOnly;
  // The size was changed behind the editor's back, so the widgets must be filled again to show it.
  vc->populateFields();
  EXPECT_TRUE(vc->fldRatio->isHidden() && vc->fldResolutionWidth->isHidden());
  EXPECT_FALSE(vc->radModeRatio->isChecked() || vc->radModeResolution->isChecked());
}

TEST_F(Editor, ControlsChangeTheSizeAtOnceAndCancelKeepsThat) {
  auto size = makeSize({}, "Close-up", 1.0f, "1:1");
  size->export_.jpegQuality = 0.85f;
  FCTargetSizeVC *vc = open(size);
  // The size has no close-up settings of its own here, so the slider starts at 80, as it does for
  // a new size. Both sliders count in percent: 0.85 shows as 85, and 65 is stored as 0.65.
  EXPECT_EQ(vc->sldSize->value(), 80);
  EXPECT_EQ(vc->sldQuality->value(), 85);

  vc->chkAutoCloseUp->click();
  vc->sldSize->setValue(65);
  vc->sldQuality->setValue(70);
  // The counterpart to the three changes above: typed text waits for OK, so Cancel drops it and
  // the stored title stays.
  vc->fldTitle->setText("typed, never confirmed");
  vc->btnCancel->click();

  EXPECT_TRUE(size->autoCloseUp().perform);
  EXPECT_FLOAT_EQ(size->autoCloseUp().faceFit, 0.65f);
  EXPECT_FLOAT_EQ(size->export_.jpegQuality, 0.70f);
  EXPECT_EQ(size->title, "Close-up");
  EXPECT_TRUE(recorder.saved.empty());
}

TEST_F(Editor, ExportOverrideShowsItsEightControlsForEveryFileType) {
  auto size = makeSize({}, "Export", 1.0f, "1:1");
  FCTargetSizeVC *vc = open(size);
  // The quality controls are in the list too: they stay shown for PNG and TIFF, not just for JPEG.
  const std::vector<QWidget *> controls = {
      vc->radFileTypePNG, vc->radFileTypeJpeg, vc->radFileTypeTIFF,   vc->sldQuality,
      vc->lblFileType,    vc->lblQuality,      vc->lblQualityQuality, vc->lblQualityPercentage};
  for (QWidget *w : controls)
    EXPECT_TRUE(w->isHidden());
  vc->chkOverrideExport->click();
  EXPECT_TRUE(size->export_.overrideGlobal);
  const struct {
    QRadioButton *radio;
    FCFileType type;
  } rows[] = {{vc->radFileTypePNG, FCFileType::png},
              {vc->radFileTypeTIFF, FCFileType::tiff},
              {vc->radFileTypeJpeg, FCFileType::jpeg}};
  for (const auto &r : rows) {
    // Differs from the stored title, so refilling the fields from the size on a file type click
    // would show up as "Export".
    vc->fldTitle->setText("unconfirmed");
    r.radio->click();
    EXPECT_EQ(size->export_.fileType, r.type);
    EXPECT_TRUE(r.radio->isChecked());
    EXPECT_EQ(vc->fldTitle->text(), "unconfirmed") << "a file type keeps what was typed";
    for (QWidget *w : controls)
      EXPECT_FALSE(w->isHidden());
  }
}

TEST_F(Editor, ReturnConfirmsAndEscapeCancels) {
  auto size = makeSize({}, "Keys", 1.0f, "1:1");
  FCTargetSizeVC *vc = open(size);
  // Becomes null when the editor is deleted, which is how the test learns that Escape closed it
  // for good.
  QPointer<FCTargetSizeVC> guard(vc);
  vc->fldTitle->setFocus();
  vc->fldTitle->setText("Escaped");
  QTest::keyClick(vc->fldTitle, Qt::Key_Escape);
  EXPECT_TRUE(TestEnv::waitFor([&] { return !guard; }));
  EXPECT_EQ(size->title, "Keys");
  EXPECT_TRUE(recorder.saved.empty());

  // The same size again: its title is still "Keys", so "Returned" can only come from this second
  // editor.
  vc = open(size);
  vc->fldTitle->setFocus();
  vc->fldTitle->setText("Returned");
  QTest::keyClick(vc->fldTitle, Qt::Key_Return);
  EXPECT_EQ(size->title, "Returned");
  // One save over both editors, so Escape contributed none.
  ASSERT_EQ(recorder.saved.size(), 1u);
}

TEST_F(Editor, ChoosingAFileTypeKeepsWhatWasTypedElsewhere) {
  auto size = makeSize("typed", "Stored Title", 1.5f, "3:2");
  FCTargetSizeVC *vc = open(size);
  vc->chkOverrideExport->click(); // shows the file type radios
  const struct {
    QVTextField *field;
    const char *typed;
  } fields[] = {
      {vc->fldTitle, "Typed Title"},    {vc->fldShortTitle, "T"},      {vc->fldRatio, "16:9"},
      {vc->fldBoundToWidth, "1200"},    {vc->fldBoundToHeight, "800"}, {vc->fldDescription, "d"},
      {vc->fldFileSuffix, "typed_sfx"},
  };
  for (const auto &f : fields) {
    f.field->setFocus();
    // Selected first so that the keys replace the stored text instead of adding to it.
    f.field->selectAll();
    QTest::keyClicks(f.field, f.typed);
  }
  // JPEG comes last, which is the type expected on the size after the loop.
  for (QRadioButton *type : {vc->radFileTypePNG, vc->radFileTypeTIFF, vc->radFileTypeJpeg}) {
    type->click();
    for (const auto &f : fields)
      EXPECT_EQ(f.field->text().toStdString(), f.typed) << "after " << type->text().toStdString();
  }
  EXPECT_EQ(size->export_.fileType, FCFileType::jpeg);
  vc->btnOk->click();
  EXPECT_EQ(size->title, "Typed Title");
  EXPECT_EQ(size->fileSuffix, "typed_sfx");
  // 16:9 was typed over the stored 1.5, so OK read the field and not the old value.
  EXPECT_FLOAT_EQ(size->ratio, 16.0f / 9.0f);
}

TEST_F(Editor, ARatioThatDoesNotReadIsMarkedAndRefusedNotTurnedIntoOne) {
  auto size = makeSize("r", "Ratio Size", 1.5f, "3:2");
  FCTargetSizeVC *vc = open(size);
  QPointer<FCTargetSizeVC> guard(vc);
  EXPECT_FALSE(vc->isRatioMarkedInvalid());
  vc->fldRatio->setFocus();
  vc->fldRatio->selectAll();
  // Typed key by key, so the mark is judged on each partial text; "16" alone would read as a
  // ratio, the full text does not.
  QTest::keyClicks(vc->fldRatio, "16 by 9");
  EXPECT_TRUE(vc->isRatioMarkedInvalid()) << "marked while typing";
  EXPECT_FALSE(vc->fldRatio->toolTip().isEmpty());
  vc->btnOk->click();
  // Deletion would come only on a later turn, so the visibility check below is the one that
  // notices a close right away.
  EXPECT_FALSE(guard.isNull()) << "the editor stays open";
  EXPECT_TRUE(vc->isVisible());
  EXPECT_FLOAT_EQ(size->ratio, 1.5f) << "the size keeps its ratio";
  EXPECT_TRUE(recorder.saved.empty());

  // On the way to "16/9" the field passes through an empty text and "16/", neither of which reads;
  // the mark must be gone once the whole ratio is there.
  vc->fldRatio->clear();
  QTest::keyClicks(vc->fldRatio, "16/9");
  EXPECT_FALSE(vc->isRatioMarkedInvalid());
  vc->btnOk->click();
  EXPECT_FLOAT_EQ(size->ratio, 16.0f / 9.0f);
  ASSERT_EQ(recorder.saved.size(), 1u);
}

TEST_F(Editor, EveryControlIsReachableByTab) {
  FCTargetSizeVC *vc = open(nullptr);
  // Hidden widgets are skipped by Tab, so the quality slider can be reached only after this click.
  vc->chkOverrideExport->click(); // shows the export controls
  const auto reached = tabReachable(vc->fldTitle);
  const std::vector<QWidget *> controls = {
      vc->fldTitle,         vc->fldShortTitle,     vc->fldRatio,   vc->fldBoundToWidth,
      vc->fldBoundToHeight, vc->chkAutoCloseUp,    vc->sldSize,    vc->fldDescription,
      vc->fldFileSuffix,    vc->chkOverrideExport, vc->sldQuality, vc->btnOk,
      vc->btnCancel};
  for (QWidget *c : controls)
    EXPECT_TRUE(reached.count(c)) << c->metaObject()->className();
  // Tab stops at one radio of an exclusive group and the arrow keys move within it, so reaching
  // either is enough.
  EXPECT_TRUE(reached.count(vc->radModeRatio) || reached.count(vc->radModeResolution));
}

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The target size editor sheet.
#include "ui/targets/FCTargetSizeVC.h"

#include "kits/common/StrUtils.h"
#include "kits/widgets/QVCheckButton.h"
#include "kits/widgets/QVSlider.h"
#include "kits/widgets/QVTextField.h"
#include "kits/widgets/QVWindows.h"
#include "kits/widgets/ih_slider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

namespace {
// Hidden controls keep their place, so the fixed-size sheet does not jump when modes change.
void keepPlaceWhenHidden(QWidget *w) {
  // sizePolicy() returns a copy, so the changed policy has to be set back on the widget to take
  // effect.
  QSizePolicy p = w->sizePolicy();
  p.setRetainSizeWhenHidden(true);
  w->setSizePolicy(p);
}

QLabel *caption(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

// An unset value becomes an empty field, and parseInteger reads an empty field back as unset, so a
// size without bounds keeps none through a fill and an OK.
std::string intText(const std::optional<int> &v) {
  return v ? std::to_string(*v) : "";
}
} // namespace

// Builds the widgets and their connections only. targetSize is still null here; the values come
// from populateFields when the sheet is shown, and so do the callbacks of the check boxes and
// sliders.
FCTargetSizeVC::FCTargetSizeVC(QWidget *parent) : QDialog(parent) {
  setObjectName("FCTargetSizeVC");
  setWindowTitle(tr("Target Size"));

  // Made without a parent: it passes to the dialog's own layout through addLayout at the end.
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  // The current grid row. The last widget placed in a row advances it with row++, so a widget
  // added to a row must go before that one.
  int row = 0;

  // Widgets are made in reading order: that is the Tab order.
  grid->addWidget(caption(tr("Title:"), this), row, 0);
  fldTitle = new QVTextField(this);
  fldTitle->setMinimumWidth(260);
  fldTitle->setPlaceholderText(QStringLiteral("Title"));
  grid->addWidget(fldTitle, row++, 1, 1, 4);

  grid->addWidget(caption(tr("Short title:"), this), row, 0);
  fldShortTitle = new QVTextField(this);
  fldShortTitle->setPlaceholderText(QStringLiteral("Ratio"));
  fldShortTitle->setToolTip(tr("The text of the size's tab, e.g. 16:9"));
  grid->addWidget(fldShortTitle, row++, 1, 1, 4);

  // Each radio group has a parent of its own: auto-exclusivity is per parent.
  auto *modeBox = new QWidget(this);
  auto *modeGrid = new QGridLayout(modeBox);
  modeGrid->setContentsMargins(0, 0, 0, 0);
  radModeRatio = new QRadioButton(tr("Ratio"), modeBox);
  radModeRatio->setProperty("tag", 0);
  fldRatio = new QVTextField(modeBox);
  fldRatio->setPlaceholderText(tr("width ÷ height"));
  radModeResolution = new QRadioButton(tr("Resolution"), modeBox);
  radModeResolution->setProperty("tag", 1);
  fldResolutionWidth = new QVTextField(modeBox);
  fldResolutionWidth->setPlaceholderText(tr("width"));
  lblResolutionX = new QLabel(QStringLiteral("×"), modeBox);
  fldResolutionHeight = new QVTextField(modeBox);
  fldResolutionHeight->setPlaceholderText(tr("height"));
  // Only one mode's fields are visible at a time (see updateModeControls). The radios stay visible
  // in both modes and need no reserved place.
  for (QWidget *w :
       {static_cast<QWidget *>(fldRatio), static_cast<QWidget *>(fldResolutionWidth),
        static_cast<QWidget *>(lblResolutionX), static_cast<QWidget *>(fldResolutionHeight)})
    keepPlaceWhenHidden(w);
  modeGrid->addWidget(radModeRatio, 0, 0);
  modeGrid->addWidget(fldRatio, 0, 1, 1, 3);
  modeGrid->addWidget(radModeResolution, 1, 0);
  modeGrid->addWidget(fldResolutionWidth, 1, 1);
  modeGrid->addWidget(lblResolutionX, 1, 2);
  modeGrid->addWidget(fldResolutionHeight, 1, 3);
  grid->addWidget(caption(tr("Defined by:"), this), row, 0, Qt::AlignTop | Qt::AlignRight);
  grid->addWidget(modeBox, row++, 1, 1, 4);
  // clicked fires on a press by the user but not on setChecked, so checking the radios from code
  // does not come back here and change the size's type.
  connect(radModeRatio, &QRadioButton::clicked, this, [this] { radModeSelected(0); });
  // The mark follows the typing, so a refused ratio is seen before OK is pressed.
  connect(fldRatio, &QLineEdit::textEdited, this, [this] { checkRatioField(); });
  connect(radModeResolution, &QRadioButton::clicked, this, [this] { radModeSelected(1); });
  // These fields are checked again while typing only once they carry a mark. A new size is
  // therefore not marked at its first keystroke, and a mark set by OK goes as soon as the text is
  // acceptable.
  for (QVTextField *f : {fldTitle, fldResolutionWidth, fldResolutionHeight})
    connect(f, &QLineEdit::textEdited, this, [this, f] {
      if (f->property("invalid").toBool())
        checkRequiredFields();
    });

  grid->addWidget(caption(tr("Bound to:"), this), row, 0);
  // The bounds are optional and no check marks them: text that parseInteger does not take is
  // stored as unset on OK.
  fldBoundToWidth = new QVTextField(this);
  fldBoundToWidth->setPlaceholderText(tr("max. width"));
  fldBoundToHeight = new QVTextField(this);
  fldBoundToHeight->setPlaceholderText(tr("max. height"));
  grid->addWidget(fldBoundToWidth, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("×"), this), row, 2);
  grid->addWidget(fldBoundToHeight, row, 3);
  grid->addWidget(new QLabel(tr("px"), this), row++, 4);

  chkAutoCloseUp = new QVCheckButton(tr("Close-up on the largest face"), this);
  grid->addWidget(chkAutoCloseUp, row++, 1, 1, 4);
  grid->addWidget(caption(tr("Face size:"), this), row, 0);
  sldSize = new QVSlider(this);
  // Percent: the callback in populateFields divides by 100, so the slider gives a faceFit of 0.1
  // to 1.0.
  sldSize->setRange(10, 100);
  lblACUSize = new QLabel(this);
  lblACUSize->setMinimumWidth(40);
  grid->addWidget(sldSize, row, 1, 1, 3);
  grid->addWidget(lblACUSize, row++, 4);

  grid->addWidget(caption(tr("Description:"), this), row, 0);
  fldDescription = new QVTextField(this);
  grid->addWidget(fldDescription, row++, 1, 1, 4);

  grid->addWidget(caption(tr("File suffix:"), this), row, 0);
  fldFileSuffix = new QVTextField(this);
  grid->addWidget(fldFileSuffix, row++, 1, 1, 4);
  // The suffix that an empty field will give, shown as the title is typed.
  connect(fldTitle, &QLineEdit::textChanged, this, [this] { updateSuffixPlaceholder(); });

  chkOverrideExport = new QVCheckButton(tr("Own export format"), this);
  grid->addWidget(chkOverrideExport, row++, 1, 1, 4);

  lblFileType = caption(tr("File type:"), this);
  auto *typeBox = new QWidget(this);
  auto *typeRow = new QHBoxLayout(typeBox);
  typeRow->setContentsMargins(0, 0, 0, 0);
  // The tags are what radFileTypePressed turns into a file type, so the numbers here and the cases
  // there must agree.
  radFileTypePNG = new QRadioButton(tr("PNG"), typeBox);
  radFileTypePNG->setProperty("tag", 0);
  radFileTypeJpeg = new QRadioButton(tr("JPEG"), typeBox);
  radFileTypeJpeg->setProperty("tag", 1);
  radFileTypeTIFF = new QRadioButton(tr("TIFF"), typeBox);
  radFileTypeTIFF->setProperty("tag", 2);
  typeRow->addWidget(radFileTypePNG);
  typeRow->addWidget(radFileTypeJpeg);
  typeRow->addWidget(radFileTypeTIFF);
  typeRow->addStretch(1);
  grid->addWidget(lblFileType, row, 0);
  grid->addWidget(typeBox, row++, 1, 1, 4);
  // One handler serves the three radios; r is captured by value because the loop variable is gone
  // when the lambda runs.
  for (QRadioButton *r : {radFileTypePNG, radFileTypeJpeg, radFileTypeTIFF})
    connect(r, &QRadioButton::clicked, this,
            [this, r] { radFileTypePressed(r->property("tag").toInt()); });

  lblQualityQuality = caption(tr("Quality:"), this);
  sldQuality = new QSlider(Qt::Horizontal, this);
  sldQuality->setRange(0, 100);
  // Tab and a click give the slider the focus, the mouse wheel does not.
  sldQuality->setFocusPolicy(Qt::StrongFocus);
  lblQuality = new QLabel(this);
  lblQuality->setMinimumWidth(40);
  lblQualityPercentage = new QLabel(tr("JPEG only"), this);
  grid->addWidget(lblQualityQuality, row, 0);
  grid->addWidget(sldQuality, row, 1, 1, 2);
  grid->addWidget(lblQuality, row, 3);
  grid->addWidget(lblQualityPercentage, row++, 4);
  // These are the widgets updateExportVisibility hides. A control added there belongs here too, or
  // the rows shift when the check box is toggled.
  for (QWidget *w :
       {static_cast<QWidget *>(radFileTypePNG), static_cast<QWidget *>(radFileTypeJpeg),
        static_cast<QWidget *>(radFileTypeTIFF), static_cast<QWidget *>(sldQuality),
        static_cast<QWidget *>(lblFileType), static_cast<QWidget *>(lblQuality),
        static_cast<QWidget *>(lblQualityQuality), static_cast<QWidget *>(lblQualityPercentage)})
    keepPlaceWhenHidden(w);

  btnCancel = new QPushButton(tr("Cancel"), this);
  btnOk = new QPushButton(tr("OK"), this);
  btnOk->setDefault(true); // Return confirms; Escape rejects, which is Cancel
  connect(btnOk, &QPushButton::clicked, this, &FCTargetSizeVC::btnOkPressed);
  connect(btnCancel, &QPushButton::clicked, this, &FCTargetSizeVC::btnCancelPressed);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnOk);

  // The dialog's own layout. It takes over the grid and the button row, which had no parent until
  // now.
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->addLayout(grid);
  layout->addSpacing(8);
  layout->addLayout(buttons);
}

// Defined here and not in the header, where ih_slider is only declared: the unique_ptr needs the
// complete type to delete it.
FCTargetSizeVC::~FCTargetSizeVC() = default;

// Makes the sheet and hands it its size and delegate through the callback below. The size is
// shared, not copied, so the caller's object is the one that gets edited.
FCTargetSizeVC *FCTargetSizeVC::openEditor(QWidget *presenting, QVTargetSizePtr targetSize,
                                           FCTargetSizeVCDelegate *delegate) {
  // A new size starts with empty title and short title: "Title" and "Ratio" are shown as
  // placeholders, so that nobody confirms a size named "Title" by mistake.
  if (!targetSize)
    targetSize =
        std::make_shared<QVTargetSize>(std::nullopt, "", "", 1.0f, std::string(), std::nullopt, "");
  // A cross-cast: presenting becomes the delegate only if its class also implements the interface.
  // With a null presenting the result is null, and OK then reports to nobody.
  if (!delegate)
    delegate = dynamic_cast<FCTargetSizeVCDelegate *>(presenting);
  auto *editor = new FCTargetSizeVC;
  QWidget *parent = presenting ? presenting->window() : nullptr;
  // The size has to be in place before the show event, because populateFields returns at once
  // without one and the form would stay empty.
  return QVWindows::sheet<FCTargetSizeVC>(editor, parent, true,
                                          [targetSize, delegate](FCTargetSizeVC *vc) {
                                            vc->targetSize = targetSize;
                                            vc->setDelegate(delegate);
                                          });
}

// A null delegateObject_ has two meanings: the delegate never was a QObject, or it was one and has
// been destroyed. delegateIsObject_ tells them apart, and only in the second case is the stored
// pointer withheld.
FCTargetSizeVCDelegate *FCTargetSizeVC::delegate() const {
  if (delegateIsObject_ && !delegateObject_)
    return nullptr;
  return delegate_;
}

void FCTargetSizeVC::setDelegate(FCTargetSizeVCDelegate *delegate) {
  delegate_ = delegate;
  // A cross-cast again, as the interface does not derive from QObject. A delegate that is no
  // QObject cannot be tracked and must outlive the sheet or be replaced.
  delegateObject_ = dynamic_cast<QObject *>(delegate);
  delegateIsObject_ = delegateObject_ != nullptr;
}

// Checks the characters first and converts afterwards, so "12px", "1.5" and " 12" are refused as a
// whole rather than read up to the first odd character.
std::optional<int> FCTargetSizeVC::parseInteger(const std::string &text) {
  // Index of the first character that must be a digit: 1 after a sign, else 0.
  std::size_t digits = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    digits = 1;
  // Catches the empty text and a sign alone. From here on text[0] exists, which the line that
  // skips '+' relies on.
  if (digits == text.size())
    return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
  // from_chars takes '-' but not '+'.
  const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
  int value = 0;
  // The syntax is already known to be right, so what can still fail is the range: 99999999999 does
  // not fit a 32-bit int and comes back as unset.
  const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt; // out of range
  return value;
}

// Splits at the first ':' or '/', reads each part as a positive number and divides. "16:9" gives
// 16 / 9, about 1.778; " 3 / 2 " gives 1.5; "16:" has an empty second part and gives none.
std::optional<float> FCTargetSizeVC::parseRatio(const std::string &text) {
  const auto trim = [](std::string t) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!t.empty() && isSpace(static_cast<unsigned char>(t.front())))
      t.erase(t.begin());
    while (!t.empty() && isSpace(static_cast<unsigned char>(t.back())))
      t.pop_back();
    return t;
  };
  // Zero is refused for either part, so the division below never has a zero divisor.
  const auto number = [&](const std::string &part) -> std::optional<double> {
    const std::string t = trim(part);
    double value = 0.0;
    if (t.empty() || !strUt_parseDouble(t, value) || !std::isfinite(value) || value <= 0.0)
      return std::nullopt;
    return value;
  };
  double value = 0.0;
  const std::size_t sep = text.find_first_of(":/");
  if (sep == std::string::npos) {
    const auto v = number(text);
    if (!v)
      return std::nullopt;
    value = *v;
  } else {
    const auto w = number(text.substr(0, sep));
    const auto h = number(text.substr(sep + 1));
    if (!w || !h)
      return std::nullopt;
    value = *w / *h;
  }
  // Checked again after narrowing, since a finite positive double may not survive it: 1e300 is
  // beyond the range of float and 1e-300 becomes 0.
  const float ratio = static_cast<float>(value);
  if (!std::isfinite(ratio) || ratio <= 0.0f)
    return std::nullopt;
  return ratio;
}

std::string FCTargetSizeVC::suggestedSuffix(const std::string &title) {
  // Letters and digits of any script, lower case; every run of other characters one "-".
  QString suffix;
  // A "-" is added only after other text and never twice in a row. " 16:9 Wide! " becomes
  // "16-9-wide-" here, and the loop below takes off the last dash. A title without letters or
  // digits gives an empty suffix.
  for (const QChar c : QString::fromStdString(title).toLower()) {
    if (c.isLetterOrNumber())
      suffix += c;
    else if (!suffix.isEmpty() && !suffix.endsWith(u'-'))
      suffix += u'-';
  }
  while (suffix.endsWith(u'-'))
    suffix.chop(1);
  return suffix.toStdString();
}

namespace {
// The "invalid" property is the actual state, read by isMarkedInvalid and by the typing handlers;
// the frame and the tool tip only show it. All three change together, so clearing a mark also
// removes the hint.
void markField(QLineEdit *field, bool ok, const QString &why) {
  field->setProperty("invalid", !ok);
  field->setStyleSheet(ok ? QString() : QStringLiteral("border: 2px solid #d23c3c;"));
  field->setToolTip(ok ? QString() : why);
}
} // namespace

// A field that was never marked has no such property, which reads as false.
bool FCTargetSizeVC::isMarkedInvalid(const QLineEdit *field) {
  return field && field->property("invalid").toBool();
}

// Looks at every field without stopping at the first bad one, so that one press of OK marks them
// all.
bool FCTargetSizeVC::checkRequiredFields() {
  const bool titled = !QString::fromStdString(fldTitle->stringValue()).trimmed().isEmpty();
  markField(fldTitle, titled, tr("A size needs a title"));
  bool resolutionOk = true;
  // Outside the resolution mode both pixel fields count as fine, which also clears marks left from
  // that mode.
  const bool byResolution =
      targetSize && targetSize->targetType == QVTargetSize::TargetType::fixedResolution;
  for (QVTextField *f : {fldResolutionWidth, fldResolutionHeight}) {
    const auto value = parseInteger(f->stringValue());
    // parseInteger accepts "0" and "-5", so the sign is tested here.
    const bool ok = !byResolution || (value && *value > 0);
    markField(f, ok, tr("Type the size in pixels, a whole number above 0"));
    resolutionOk = resolutionOk && ok;
  }
  return titled && resolutionOk;
}

bool FCTargetSizeVC::isRatioMarkedInvalid() const {
  return fldRatio->property("invalid").toBool();
}

bool FCTargetSizeVC::checkRatioField() {
  // In the other mode the field is hidden and its text does not matter, so the check passes and
  // clears an old mark.
  const bool byRatio = targetSize && targetSize->targetType == QVTargetSize::TargetType::ratio;
  const bool ok = !byRatio || parseRatio(fldRatio->stringValue()).has_value();
  fldRatio->setProperty("invalid", !ok);
  fldRatio->setStyleSheet(ok ? QString() : QStringLiteral("border: 2px solid #d23c3c;"));
  fldRatio->setToolTip(ok ? QString() : tr("Not a ratio: type it as 1.5, 16:9 or 16/9"));
  return ok;
}

void FCTargetSizeVC::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, for instance when a minimised window is
  // restored. Filling the form then would overwrite what the user has typed since.
  if (!event->spontaneous())
    populateFields();
}

// Copies the size into the widgets and ties the check boxes and sliders to it. Text typed but not
// yet applied is lost, so this is for showing the sheet, not for refreshing it after a click.
void FCTargetSizeVC::populateFields() {
  if (!targetSize)
    return;
  QVTargetSize &s = *targetSize;
  fldTitle->setStringValue(s.title);
  fldShortTitle->setStringValue(s.displayRatio.value_or(""));
  // Runs before the ratio field is filled, so its ratio check still reads the old text; the check
  // at the end of this method settles the mark.
  updateModeControls();
  fldRatio->setStringValue(strUt_floatToString(s.ratio));
  fldResolutionWidth->setStringValue(intText(s.width));
  fldResolutionHeight->setStringValue(intText(s.height));
  fldBoundToWidth->setStringValue(intText(s.maxWidth));
  fldBoundToHeight->setStringValue(intText(s.maxHeight));
  fldDescription->setStringValue(s.description);
  fldFileSuffix->setStringValue(s.fileSuffix);
  updateSuffixPlaceholder();
  // The callbacks hold the size itself and not the sheet, so it stays alive as long as they do.
  const QVTargetSizePtr size = targetSize;
  chkAutoCloseUp->setup(s.autoCloseUp().perform,
                        [size](bool state) { size->autoCloseUp().perform = state; });
  // faceFit is a fraction and the slider counts percent: 0.5 is shown as 50, and 75 on the slider
  // is stored as 0.75.
  sldSize->setup(
      lblACUSize, static_cast<int>(s.autoCloseUp().faceFit * 100.0f), 0, "",
      [size](int value) { size->autoCloseUp().faceFit = static_cast<float>(value) / 100.0f; });
  updateExportControls();
  checkRatioField(); // the ratio field holds the size's own ratio now
}

// Brings the radios, the fields' visibility and the marks in line with targetType. It leaves the
// texts alone, so a ratio typed before switching to the resolution is still there on switching
// back.
void FCTargetSizeVC::updateModeControls() {
  if (!targetSize)
    return;
  const auto type = targetSize->targetType;
  const bool ratio = type == QVTargetSize::TargetType::ratio;
  const bool resolution = type == QVTargetSize::TargetType::fixedResolution;
  ih_setCheck(radModeRatio, ratio);
  ih_setCheck(radModeResolution, resolution);
  fldRatio->setVisible(ratio);
  checkRatioField();
  // Marks stay only where they still apply (a resolution left for the ratio mode is fine).
  if (isMarkedInvalid(fldResolutionWidth) || isMarkedInvalid(fldResolutionHeight))
    checkRequiredFields();
  fldResolutionWidth->setVisible(resolution);
  lblResolutionX->setVisible(resolution);
  fldResolutionHeight->setVisible(resolution);
}

// Ties the export controls to the size's current values. It runs on filling the form and again
// after each file type press, so whatever it sets up must bear being set up repeatedly.
void FCTargetSizeVC::updateExportControls() {
  if (!targetSize)
    return;
  const QVTargetSizePtr size = targetSize;
  // The callback owns a share of the size but only watches the sheet: the size is updated in any
  // case, the controls only while the sheet exists.
  QPointer<FCTargetSizeVC> self(this);
  chkOverrideExport->setup(size->export_.overrideGlobal, [size, self](bool state) {
    size->export_.overrideGlobal = state;
    if (self)
      self->updateExportVisibility();
  });
  ih_setCheck(radFileTypePNG, size->export_.fileType == FCFileType::png);
  ih_setCheck(radFileTypeJpeg, size->export_.fileType == FCFileType::jpeg);
  ih_setCheck(radFileTypeTIFF, size->export_.fileType == FCFileType::tiff);
  updateExportVisibility();
  sliderQuality_.reset(); // the old binder lets go of the slider first
  // jpegQuality is a fraction shown as percent, so 0.8 puts the slider at 80; sldQualityUpdated
  // divides by 100 again.
  sliderQuality_ = std::make_unique<ih_slider>(sldQuality, lblQuality, std::nullopt,
                                               size->export_.jpegQuality * 100.0f, 0, 100.0);
  // Connected after the binder has its start value, so setting that does not write to the size.
  // The connection ends with the binder, so repeated calls do not pile up handlers.
  connect(sliderQuality_.get(), &ih_slider::valueChanged, this, &FCTargetSizeVC::sldQualityUpdated);
}

void FCTargetSizeVC::updateExportVisibility() {
  // Without a size the controls are hidden, as they are for a size that uses the global export
  // format.
  const bool shown = targetSize && targetSize->export_.overrideGlobal;
  for (QWidget *w :
       {static_cast<QWidget *>(radFileTypePNG), static_cast<QWidget *>(radFileTypeJpeg),
        static_cast<QWidget *>(radFileTypeTIFF), static_cast<QWidget *>(sldQuality),
        static_cast<QWidget *>(lblFileType), static_cast<QWidget *>(lblQuality),
        static_cast<QWidget *>(lblQualityQuality), static_cast<QWidget *>(lblQualityPercentage)})
    w->setVisible(shown);
}

// Changes the shared size at once, because the checks and applyFields choose their fields by
// targetType. An unknown tag leaves the type as it is.
void FCTargetSizeVC::radModeSelected(int tag) {
  if (!targetSize)
    return;
  if (tag == 0)
    targetSize->targetType = QVTargetSize::TargetType::ratio;
  else if (tag == 1)
    targetSize->targetType = QVTargetSize::TargetType::fixedResolution;
  updateModeControls();
}

void FCTargetSizeVC::radFileTypePressed(int tag) {
  if (!targetSize)
    return;
  if (tag == 0)
    targetSize->export_.fileType = FCFileType::png;
  else if (tag == 1)
    targetSize->export_.fileType = FCFileType::jpeg;
  else if (tag == 2)
    targetSize->export_.fileType = FCFileType::tiff;
  // Only the export controls: refilling the whole form would erase what was typed elsewhere.
  updateExportControls();
}

void FCTargetSizeVC::sldQualityUpdated() {
  // sliderQuality_ is null until the form is first filled and briefly while updateExportControls
  // replaces it.
  if (targetSize && sliderQuality_)
    targetSize->export_.jpegQuality = static_cast<float>(sliderQuality_->value()) / 100.0f;
}

// Reads the text fields into the size. It refuses nothing itself: btnOkPressed runs the checks
// first, and a text that does not parse leaves a number unset or the ratio unchanged.
void FCTargetSizeVC::applyFields() {
  if (!targetSize)
    return;
  QVTargetSize &s = *targetSize;
  s.title = fldTitle->stringValue();
  s.displayRatio = fldShortTitle->stringValue();
  // In the ratio mode the pixels are dropped, so the ratio below comes from the typed text and not
  // from an earlier resolution.
  if (s.targetType == QVTargetSize::TargetType::fixedResolution) {
    s.width = parseInteger(fldResolutionWidth->stringValue());
    s.height = parseInteger(fldResolutionHeight->stringValue());
  } else {
    s.width.reset();
    s.height.reset();
  }
  // A width and height that give no positive ratio (0 or a negative number) fall back to the
  // ratio field, as a zero height does.
  std::optional<float> fromResolution;
  if (s.width && s.height && *s.height != 0) {
    // Converted before dividing, as an integer division would turn 1920 × 1080 into 1 instead of
    // about 1.778.
    const float r = static_cast<float>(*s.width) / static_cast<float>(*s.height);
    if (std::isfinite(r) && r > 0.0f)
      fromResolution = r;
  }
  // Pixels win over the ratio field, which is hidden in the resolution mode and may hold an older
  // value. If neither gives a ratio, the size keeps the one it had.
  if (fromResolution)
    s.ratio = *fromResolution;
  else if (const auto typed = parseRatio(fldRatio->stringValue()))
    s.ratio = *typed;
  s.maxWidth = parseInteger(fldBoundToWidth->stringValue());
  s.maxHeight = parseInteger(fldBoundToHeight->stringValue());
  s.description = fldDescription->stringValue();
  s.fileSuffix = fldFileSuffix->stringValue();
  // Without a suffix every such size would write the same file name.
  if (s.fileSuffix.empty())
    s.fileSuffix = suggestedSuffix(s.title);
}

void FCTargetSizeVC::updateSuffixPlaceholder() {
  fldFileSuffix->setPlaceholderText(
      QString::fromStdString(suggestedSuffix(fldTitle->stringValue())));
}

void FCTargetSizeVC::btnOkPressed() {
  // A ratio that does not read stays on screen, marked, instead of silently becoming 1.
  // So do an empty title and a resolution without its pixels.
  const bool required = checkRequiredFields();
  // Both checks have run by now, so all marks are on screen whichever of the two sends the user
  // back.
  if (!checkRatioField()) {
    fldRatio->setFocus();
    return;
  }
  if (!required) {
    // The focus goes to the first marked field in reading order.
    for (QVTextField *f : {fldTitle, fldResolutionWidth, fldResolutionHeight})
      if (isMarkedInvalid(f)) {
        f->setFocus();
        break;
      }
    return;
  }
  applyFields();
  // Asked for only now, since the delegate may have been destroyed while the sheet was open. It is
  // told after applyFields, so it sees the finished size, and before the sheet closes.
  if (FCTargetSizeVCDelegate *d = delegate())
    d->targetSizeSaved(targetSize);
  accept();
}

// Closes without telling the delegate.
void FCTargetSizeVC::btnCancelPressed() {
  reject();
}

// SPDX-License-Identifier: Apache-2.0
// The target size record: creation, the close-up accessor, search, and its tolerant JSON form.
#include "model/QVTargetSize.h"
#include "model/FCSettings.h"
#include "model/QVTargetSizeList.h"

#include "support/TestEnv.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = JU::Json;
using TT = QVTargetSize::TargetType;

// Parse errors show up as a discarded value, which is reported here, so a null result on valid
// text means that fromJson() refused it. The check is EXPECT and not ASSERT because an ASSERT
// cannot be used in a function that returns a value.
QVTargetSizePtr decode(const std::string &text) {
  const Json j = JU::parse(text);
  EXPECT_FALSE(j.is_discarded()) << text;
  return QVTargetSize::fromJson(j);
}

TEST(QVTargetSizeTest, CreationFillsDefaultsAndFreshIds) {
  // Without an id the constructor makes one, and two such sizes must differ. An id that is passed
  // in, as for the third size, is kept as it is.
  const QVTargetSize a(std::nullopt, "A", "desc", 1.5f, std::nullopt, std::nullopt, "a");
  const QVTargetSize b(std::nullopt, "B", "", 1.0f, "1:1", QVTargetSize::AutoCloseUp{true, 0.5f},
                       "b");
  const QVTargetSize c(std::string("given"), "C", "", 2.0f, std::nullopt, std::nullopt, "c");
  EXPECT_FALSE(a.id.empty());
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(c.id, "given");

  EXPECT_EQ(a.targetType, TT::ratio);
  EXPECT_FALSE(a.width || a.height || a.maxWidth || a.maxHeight);
  EXPECT_FALSE(a.active);
  EXPECT_FALSE(a.displayRatio.has_value());
  EXPECT_FALSE(a.export_.overrideGlobal);
  EXPECT_EQ(a.export_.fileType, FCFileType::jpeg);
  EXPECT_FLOAT_EQ(a.export_.jpegQuality, 0.85f);
  // Leaving out the close-up settings does not leave them empty: the constructor stores the
  // default {false, 0.8}.
  ASSERT_TRUE(a.autoCloseUp_.has_value());
  EXPECT_FALSE(a.autoCloseUp_->perform);
  EXPECT_FLOAT_EQ(a.autoCloseUp_->faceFit, 0.8f);
  ASSERT_TRUE(b.autoCloseUp_.has_value());
  EXPECT_TRUE(b.autoCloseUp_->perform);
  EXPECT_FLOAT_EQ(b.autoCloseUp_->faceFit, 0.5f);
}

TEST(QVTargetSizeTest, AutoCloseUpIsCreatedOnFirstReadAndThenWritten) {
  QVTargetSize size(std::string("x"), "X", "", 1.0f, std::nullopt, std::nullopt, "x");
  // Puts the size into a state that the constructor does not produce. Encoding it must omit the
  // key and must not create the settings as a side effect.
  size.autoCloseUp_.reset();
  EXPECT_FALSE(size.toJson().contains("autoCloseUp_"));

  size.autoCloseUp().perform = true; // the accessor hands out the stored settings
  ASSERT_TRUE(size.autoCloseUp_.has_value());
  EXPECT_TRUE(size.autoCloseUp_->perform);
  // Creating the settings on first access filled in faceFit 0.8; the assignment above changed
  // perform alone.
  EXPECT_EQ(JU::encodeToString(size.toJson()["autoCloseUp_"]), R"({"perform":true,"faceFit":0.8})");
}

TEST(QVTargetSizeTest, EncodingWritesKeysInRecordOrderAndShortestFloats) {
  QVTargetSize size(std::string("id-1"), "Title", "Desc", 16.0f / 9.0f, "16:9", std::nullopt,
                    "sfx");
  size.targetType = TT::fixedResolution;
  size.width = 1920;
  size.height = 1080;
  size.maxWidth = 800;
  size.maxHeight = 600;
  size.active = true;
  size.export_ = {true, FCFileType::tiff, 0.7f};
  // The comparison is on text, so key order counts too. Floats are written with the fewest digits
  // that give the same float again: 0.7f appears as 0.7, whereas widened to double it would read
  // 0.699999988079071.
  EXPECT_EQ(JU::encodeToString(size.toJson()),
            R"({"id":"id-1","title":"Title","description":"Desc","displayRatio":"16:9",)"
            R"("targetType":"fixedResolution","ratio":1.7777778,"width":1920,"height":1080,)"
            R"("maxWidth":800,"maxHeight":600,"fileSuffix":"sfx",)"
            R"("autoCloseUp_":{"perform":false,"faceFit":0.8},"active":true,)"
            R"("export":{"overrideGlobal":true,"fileType":"tiff","jpegQuality":0.7}})");

  // What is written reads back the same.
  const auto back = QVTargetSize::fromJson(size.toJson());
  ASSERT_TRUE(back);
  // Comparing the encoded forms covers all written fields at once, without an equality operator
  // for the record.
  EXPECT_EQ(JU::encodeToString(back->toJson()), JU::encodeToString(size.toJson()));
  // Exact on purpose: the short decimal 1.7777778 must lead back to the same float as 16.0f /
  // 9.0f.
  EXPECT_EQ(back->ratio, size.ratio);

  // Optional values are left out when absent.
  size.displayRatio.reset();
  size.width.reset();
  size.maxHeight.reset();
  const Json j = size.toJson();
  EXPECT_FALSE(j.contains("displayRatio"));
  EXPECT_FALSE(j.contains("width"));
  EXPECT_FALSE(j.contains("maxHeight"));
  // height was not reset, so each optional field is left out on its own and not together with its
  // partner width.
  EXPECT_TRUE(j.contains("height"));
}

// One row of the tolerant decoding table; an empty id means "a fresh identifier".
struct DecodeRow {
  const char *name;
  const char *json;
  std::string id;
  // The defaults from here on are the result expected for "{}", so a row needs to state only what
  // its JSON changes.
  std::string title = "";
  std::string description = "";
  std::string displayRatio = ""; // always present after decoding
  TT targetType = TT::ratio;
  float ratio = 1.0f;
  std::optional<int> width = std::nullopt, height = std::nullopt;
  std::optional<int> maxWidth = std::nullopt, maxHeight = std::nullopt;
  std::string fileSuffix = "";
  QVTargetSize::AutoCloseUp closeUp = {};
  bool active = false;
  QVTargetSize::Export exportOverride = {};
};
// Lets GoogleTest print the row's name in place of the struct's bytes.
void PrintTo(const DecodeRow &row, std::ostream *os) {
  *os << row.name;
}

class QVTargetSizeDecodeTest : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(QVTargetSizeDecodeTest, ReadsWithDefaultsForWhatIsMissingOrMalformed) {
  const DecodeRow &r = GetParam();
  const auto s = decode(r.json);
  // Fatal because s is dereferenced throughout the rest of the test.
  ASSERT_TRUE(s);
  if (r.id.empty())
    EXPECT_FALSE(s->id.empty());
  else
    EXPECT_EQ(s->id, r.id);
  EXPECT_EQ(s->title, r.title);
  EXPECT_EQ(s->description, r.description);
  // Wrapping the expected text in an optional also demands that the value is present: an absent
  // display ratio does not equal an empty one.
  EXPECT_EQ(s->displayRatio, std::optional<std::string>(r.displayRatio));
  EXPECT_EQ(s->targetType, r.targetType);
  EXPECT_FLOAT_EQ(s->ratio, r.ratio);
  EXPECT_EQ(s->width, r.width);
  EXPECT_EQ(s->height, r.height);
  EXPECT_EQ(s->maxWidth, r.maxWidth);
  EXPECT_EQ(s->maxHeight, r.maxHeight);
  EXPECT_EQ(s->fileSuffix, r.fileSuffix);
  ASSERT_TRUE(s->autoCloseUp_.has_value());
  EXPECT_EQ(s->autoCloseUp_->perform, r.closeUp.perform);
  EXPECT_FLOAT_EQ(s->autoCloseUp_->faceFit, r.closeUp.faceFit);
  EXPECT_EQ(s->active, r.active);
  EXPECT_EQ(s->export_.overrideGlobal, r.exportOverride.overrideGlobal);
  EXPECT_EQ(s->export_.fileType, r.exportOverride.fileType);
  EXPECT_FLOAT_EQ(s->export_.jpegQuality, r.exportOverride.jpegQuality);
}

// No value here equals its default, so a field that the decoder skips shows up as a difference.
// height is written as 800.0 and still counts as the integer 800, and unknownKey must be ignored.
DecodeRow fullRecord() {
  DecodeRow r{"complete",
              R"({"id":"u1","title":"T","description":"D","displayRatio":"5:4",)"
              R"("targetType":"fixedResolution","ratio":1.25,"width":1000,"height":800.0,)"
              R"("maxWidth":500,"maxHeight":400,"fileSuffix":"s",)"
              R"("autoCloseUp_":{"perform":true,"faceFit":0.6},"active":true,)"
              R"("export":{"overrideGlobal":true,"fileType":"png","jpegQuality":0.5},)"
              R"("unknownKey":[1,2,3]})",
              "u1"};
  r.title = "T";
  r.description = "D";
  r.displayRatio = "5:4";
  r.targetType = TT::fixedResolution;
  r.ratio = 1.25f;
  r.width = 1000;
  r.height = 800;
  r.maxWidth = 500;
  r.maxHeight = 400;
  r.fileSuffix = "s";
  r.closeUp = {true, 0.6f};
  r.active = true;
  r.exportOverride = {true, FCFileType::png, 0.5f};
  return r;
}

// The empty id makes the test accept any non-empty identifier.
DecodeRow row(const char *name, const char *json) {
  return DecodeRow{name, json, ""};
}
// The callable edits the expected record after the defaults are set, so a row names just the
// fields that differ.
template <typename F> DecodeRow row(const char *name, const char *json, F adjust) {
  DecodeRow r{name, json, ""};
  adjust(r);
  return r;
}

// Top-level fields fall back one by one, while the two nested records are taken whole or not at
// all: {"perform":true} without faceFit gives the default close-up, with perform false. Pixel
// values must be whole, positive and fit an int, so 1920.5, 3000000000 (above 2147483647), 0 and
// -1080 leave the field unset. A ratio that is zero, negative or too large for a float, such as
// 1e39, becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Table, QVTargetSizeDecodeTest,
    ::testing::Values(
        fullRecord(), row("empty_object", "{}"),
        // Title only, ratio 3, width as a string, export without jpegQuality.
        row("worked_example",
            R"({"title":"Poster","ratio":3,"width":"1920",)"
            R"("export":{"overrideGlobal":true,"fileType":"png"}})",
            [](DecodeRow &r) {
              // width is not set here because "1920" is text. The export is not set either: it
              // lacks jpegQuality, so its valid overrideGlobal and fileType are dropped with it.
              r.title = "Poster";
              r.ratio = 3.0f;
            }),
        row("nulls_count_as_missing",
            R"({"id":null,"title":null,"displayRatio":null,"ratio":null,"width":null,)"
            R"("active":null,"autoCloseUp_":null,"export":null})"),
        row("wrong_types",
            R"({"id":7,"title":false,"description":[],"displayRatio":{},"targetType":1,)"
            R"("ratio":"2","fileSuffix":3,"active":"true","autoCloseUp_":[],"export":"png"})"),
        row("empty_id_is_missing", R"({"id":""})"),
        row("unknown_target_type", R"({"targetType":"square"})"),
        row("resize_only", R"({"targetType":"resizeOnly"})",
            [](DecodeRow &r) { r.targetType = TT::resizeOnly; }),
        row("integral_float_is_an_integer", R"({"width":1920.0,"maxHeight":1e3})",
            [](DecodeRow &r) {
              // 1920.0 and 1e3 are spelled as floating-point numbers in JSON, but their values are
              // whole and so are accepted as 1920 and 1000.
              r.width = 1920;
              r.maxHeight = 1000;
            }),
        row("fractional_or_out_of_range_integers",
            R"({"width":1920.5,"height":3000000000,"maxWidth":-1e300,"maxHeight":true})"),
        row("non_positive_pixels", R"({"width":0,"height":-1080})"),
        row("non_positive_ratio", R"({"ratio":0})"), row("negative_ratio", R"({"ratio":-1.5})"),
        row("ratio_beyond_float", R"({"ratio":1e39})"),
        row("close_up_missing_face_fit", R"({"autoCloseUp_":{"perform":true}})"),
        row("close_up_face_fit_as_text", R"({"autoCloseUp_":{"perform":true,"faceFit":"1"}})"),
        row("export_unknown_file_type",
            R"({"export":{"overrideGlobal":true,"fileType":"gif","jpegQuality":0.3}})"),
        row("export_quality_as_text",
            R"({"export":{"overrideGlobal":true,"fileType":"tiff","jpegQuality":"0.3"}})")),
    [](const auto &info) { return std::string(info.param.name); });

TEST(QVTargetSizeTest, DecodingFailsOnlyForNonObjects) {
  // All of these are valid JSON, so decode() reports nothing and the null comes from fromJson().
  // The last one shows that an array around a usable record is not unwrapped; the empty object, in
  // contrast, decodes in the table above.
  for (const char *text : {"[]", "3", "\"size\"", "null", "true", "[{}]"})
    EXPECT_EQ(decode(text), nullptr) << text;
}

TEST(QVTargetSizeTest, MissingDisplayRatioIsWrittenBackAsEmpty) {
  const auto s = decode(R"({"id":"k","title":"K"})");
  ASSERT_TRUE(s);
  const Json j = s->toJson();
  ASSERT_TRUE(j.contains("displayRatio"));
  // A size created without a display ratio omits the key, but once decoded it has an empty one and
  // writes it. Reading and saving a record can therefore add "displayRatio":"" to it.
  EXPECT_EQ(j["displayRatio"], "");
}

TEST(QVTargetSizeTest, SearchMatchesEveryListedField) {
  const auto builtIns = QVTargetSizeList::defaultList();
  auto custom = std::make_shared<QVTargetSize>(std::string("custom"), "Banner", "web header", 4.0f,
                                               std::nullopt, std::nullopt, "bnr");
  // The built-in sizes have no pixel values, so searches for 1920 and 480 can match only through
  // this size.
  custom->width = 1920;
  custom->maxHeight = 480;
  auto sizes = builtIns;
  sizes.push_back(custom);

  struct Row {
    const char *search;
    std::set<std::string> ids; // expected matches; built-in ids without their prefix
  };
  // "1.5" finds 3:2 through the text of its ratio, and "4.0" finds the custom size because a whole
  // ratio is searched with its ".0". "Instagram Potrait" is spelled like the title and shows that
  // the terms need not be adjacent: "Story" stands between them.
  const std::vector<Row> rows = {
      {"sqr", {"square"}},                // suffix alone
      {"1.5", {"3x2"}},                   // ratio text
      {"1.7777778", {"16x9", "closeup"}}, // ratio text of 16/9
      {"4.0", {"custom"}},                // integral ratio carries ".0"
      {"phi", {"phi"}},                   // title, display ratio and suffix
      {"CINEMASCOPE", {"scope"}},         // case does not matter
      {"1920", {"custom"}},               // width
      {"480", {"custom"}},                // upper bound
      {"web header", {"custom"}},         // description, every term
      {"Instagram Potrait", {"9x16"}},    // terms anywhere
      {"no-such-format", {}},
  };
  for (const Row &r : rows) {
    std::set<std::string> found;
    for (const auto &s : sizes)
      if (s->matchesSearch(r.search)) {
        // Built-in ids are shortened so the table stays readable: "QVTargetSize.default.3x2"
        // becomes "3x2", while "custom" lacks the prefix and is kept.
        const std::string prefix = "QVTargetSize.default.";
        found.insert(s->id.rfind(prefix, 0) == 0 ? s->id.substr(prefix.size()) : s->id);
      }
    EXPECT_EQ(found, r.ids) << "search: " << r.search;
  }
}

// Puts the C library and Qt under a German locale, whose decimal separator is a comma. When the
// system has no de_DE.UTF-8 installed it is built with localedef (the definitions come with the
// package locales) into a folder of the test home that outlives the cases, and found through
// LOCPATH. Everything is put back when the object goes.
class GermanLocale {
public:
  // A null locale asks for the current setting without changing it. The answer is copied into a
  // string because later setlocale() calls may overwrite the buffer it points to.
  GermanLocale() : savedC_(std::setlocale(LC_ALL, nullptr)) {
    // Copied before setenv() below replaces the variable, after which the pointer may no longer be
    // valid.
    if (const char *p = std::getenv("LOCPATH"))
      savedLocPath_ = p;
    if (!std::setlocale(LC_ALL, kName)) {
      const QString folder = TestEnv::keptFolder("locale");
      const QString built = folder + "/" + kName;
      // An existing LC_NUMERIC file, the category these checks depend on, means that the locale
      // was built earlier and the slow localedef run can be skipped.
      if (!QFileInfo::exists(built + "/LC_NUMERIC")) {
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", built});
        // Waits without a time limit; false then means that the process failed, for instance
        // because localedef could not be started.
        const bool finished = localedef.waitForFinished(-1);
        // Filled in whatever the outcome, since localedef can exit with a non-zero status for mere
        // warnings and still write the locale. Whether the locale works is decided by the
        // setlocale() call below, so this text matters only when active() is false.
        problem_ = "localedef -i de_DE -f UTF-8 " + built.toStdString() + ": " +
                   (finished ? "exit status " + std::to_string(localedef.exitCode())
                             : localedef.errorString().toStdString()) +
                   "\n" + localedef.readAll().toStdString();
      }
      // Has to be set before the second attempt, because the C library looks up LOCPATH while
      // setlocale() runs.
      setenv("LOCPATH", folder.toUtf8().constData(), 1);
      if (!std::setlocale(LC_ALL, kName)) {
        problem_ += "\nsetlocale(LC_ALL, \"" + std::string(kName) +
                    "\") failed with LOCPATH=" + folder.toStdString() +
                    " (is the package locales installed?)";
        // Leaves active_ false and the Qt default as it was. The destructor still runs and
        // restores LOCPATH.
        return;
      }
    }
    // Qt keeps a default locale of its own that setlocale() does not change at this point, so both
    // have to be switched.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    active_ = true;
  }
  ~GermanLocale() {
    std::setlocale(LC_ALL, savedC_.c_str());
    QLocale::setDefault(savedQt_);
    // An unset variable and an empty one are different states; the optional keeps them apart, so a
    // variable that was not there is removed again.
    if (savedLocPath_)
      setenv("LOCPATH", savedLocPath_->c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  // A copy would restore the process-wide settings a second time, possibly while the original
  // still needs the German ones.
  GermanLocale(const GermanLocale &) = delete;
  GermanLocale &operator=(const GermanLocale &) = delete;

  bool active() const { return active_; }
  // What went wrong when it is not active.
  const std::string &problem() const { return problem_; }

  // Serves as locale name and as folder name, because the C library expects a folder with the
  // locale's name directly below LOCPATH.
  static constexpr const char *kName = "de_DE.UTF-8";

private:
  const std::string savedC_;
  // A default-constructed QLocale takes the default in force at that moment. Members are
  // initialised before the constructor body, so this is the locale from before the switch.
  const QLocale savedQt_;
  std::optional<std::string> savedLocPath_;
  std::string problem_;
  bool active_ = false;
};

TEST(QVTargetSizeTest, NumbersIgnoreTheUserLocale) {
  // Must live to the end of the test, as its destructor puts the old locale back.
  const GermanLocale german;
  ASSERT_TRUE(german.active()) << "the test must run under a German locale: " << german.problem();
  // Copied because later locale calls may overwrite the structure that localeconv() returns.
  const std::string separator = std::localeconv()->decimal_point;
  char buf[16];
  // Shows that the switch really affects number formatting. Without this proof the checks below
  // would also pass under a locale with a decimal point.
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  ASSERT_STREQ(buf, "1,5") << "the C library formats under the German locale";
  ASSERT_EQ(QLocale().decimalPoint(), QString(","));
  // Seen in the test log: the locale in force and the separator it gave.
  std::printf("[ locale   ] LC_NUMERIC=%s, decimal separator '%s', Qt default locale %s\n",
              std::setlocale(LC_NUMERIC, nullptr), separator.c_str(),
              QLocale().name().toUtf8().constData());
  // Pushes the line out at once, so it keeps its place in the log even if the test crashes later.
  std::fflush(stdout);
  // Stores the locale and separator in the XML report as well, where they can be looked up without
  // the log.
  RecordProperty("cLocale", std::setlocale(LC_NUMERIC, nullptr));
  RecordProperty("decimalSeparator", separator);

  // A locale-dependent conversion would stop at the point and read "1.5" as 1, so the exact values
  // below show that decoding ignores the locale.
  const auto s = decode(R"({"ratio":1.5,"export":{"overrideGlobal":true,"fileType":"png",)"
                        R"("jpegQuality":0.75}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ratio, 1.5f);
  EXPECT_EQ(s->export_.jpegQuality, 0.75f);
  // The searchable ratio text keeps the point too, so a search typed with the local comma finds
  // nothing.
  EXPECT_TRUE(s->matchesSearch("1.5"));
  EXPECT_FALSE(s->matchesSearch("1,5"));
  const std::string text = JU::encodeToString(s->toJson());
  // The comma at the end of the searched text is the JSON separator; it pins the end of the
  // number, so 1.50 or 1.5000001 would not match.
  EXPECT_NE(text.find("\"ratio\":1.5,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"jpegQuality\":0.75}"), std::string::npos) << text;

  // The export settings are a separate record with its own JSON functions, so they get their own
  // round trip. 0.9 has no exact binary form, which makes the equality at the end a real test of
  // the written digits.
  FCSettings::Export e;
  e.jpegQuality = 0.9f;
  const auto back = FCSettings::Export::fromJson(JU::parse(JU::encodeToString(e.toJson())));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->jpegQuality, 0.9f);
}

} // namespace

// SPDX-License-Identifier: Apache-2.0
// The global settings: defaults, the strict analysis / tolerant export split of the stored
// JSON, the destination folder as a file URL, and the analysis weights shared with the targets.
#include "model/FCSettings.h"

#include "kits/common/Prefs.h"
#include "kits/common/StrUtils.h"
#include "kits/image/QVImage.h"
#include "model/FCTarget.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Json = JU::Json;
using Destination = FCSettings::Export::Destination;

// Writes JSON text into the preferences store under FCSettings::prefsKey and checks what
// FCSettings makes of it. load() returns null when the text cannot be used, while constructing an
// FCSettings then falls back to defaults; save() writes the same key. The store must be filled
// before settings are constructed, and the shared current() object sees a new text only after a
// reload. The last case follows a weight from that object into an FCTarget crop. The constant here
// is a complete analysis group whose weights all differ from the defaults, so a mix-up of the two
// shows.
const std::string kAnalysis =
    R"("analysis":{"includePets":false,"includeEyes":true,"includeLips":false,)"
    R"("weights":{"objectAnalisysWeight":0.5,"attentionAnalysisWeight":2,)"
    R"("faceDetectionWeight":3,"petsDetectionWeight":4,"eyesDetectionWeight":5,)"
    R"("lipsDetectionWeight":6,"weightFacesWithScore":true}})";

// Every case starts with an empty store and the current settings reloaded from it (the test
// main resets the process state after each case).
using FCSettingsTest = ::testing::Test;

// Exact comparison is fine here: each of these numbers has an exact float form, so no rounding is
// involved.
void expectDefaultWeights(const QVImageAnalysisPreset &w) {
  EXPECT_EQ(w.objectAnalisysWeight, 0.25f);
  EXPECT_EQ(w.attentionAnalysisWeight, 1.0f);
  EXPECT_EQ(w.faceDetectionWeight, 30.0f);
  EXPECT_EQ(w.petsDetectionWeight, 1.0f);
  EXPECT_EQ(w.eyesDetectionWeight, 400.0f);
  EXPECT_EQ(w.lipsDetectionWeight, 100.0f);
  EXPECT_FALSE(w.weightFacesWithScore);
}

TEST_F(FCSettingsTest, FirstStartUsesDefaultsAndStoresNothing) {
  // Null means that nothing usable is stored; the constructor on the next line turns the same
  // state into defaults.
  EXPECT_EQ(FCSettings::load(), nullptr);
  const FCSettings s;
  EXPECT_TRUE(s.analysis->includePets);
  EXPECT_TRUE(s.analysis->includeEyes);
  EXPECT_TRUE(s.analysis->includeLips);
  expectDefaultWeights(*s.analysis->weights);
  EXPECT_EQ(s.export_->destination, Destination::sameFolderAsSourceInSubfolder);
  EXPECT_EQ(s.export_->subfolderName, "TavoluxCrops");
  EXPECT_FALSE(s.export_->destinationFolder.has_value());
  EXPECT_EQ(s.export_->fileType, FCFileType::jpeg);
  EXPECT_EQ(s.export_->jpegQuality, 0.85f);
  EXPECT_FALSE(s.export_->overWrite);
  // The fallback text comes back only if the key is absent, so neither load() nor the constructor
  // may write the defaults to the store.
  EXPECT_EQ(prefs_getValueString(FCSettings::prefsKey, "<none>"), "<none>");
}

// Stored strings that must be ignored whole: the defaults apply, export group included.
TEST_F(FCSettingsTest, UnusableStoredStringGivesDefaults) {
  // png is not the default file type, so finding jpeg afterwards proves that a valid export group
  // was dropped together with the bad rest.
  const std::string exportPng = R"("export":{"fileType":"png"})";
  // Most rows spoil one thing in an otherwise valid text. The cut at 12 characters ends inside the
  // key "fileType", and substr(11) drops the leading "analysis": so that the bare object lands in
  // an array. The searched pieces must match kAnalysis letter for letter, or the text stays valid
  // and the row fails. 1e300 is a valid double but exceeds the largest float, about 3.4e38. The
  // last two are size limits: 100000 open brackets, and an empty array padded with 2097152 spaces.
  const std::vector<std::pair<const char *, std::string>> rows = {
      {"empty", ""},
      {"not_json", "analysis=on"},
      {"truncated", "{" + kAnalysis + "," + exportPng.substr(0, 12)},
      {"array", "[" + kAnalysis.substr(11) + "]"},
      {"no_export", "{" + kAnalysis + "}"},
      {"no_analysis", "{" + exportPng + "}"},
      {"export_not_object", "{" + kAnalysis + R"(,"export":"png"})"},
      {"analysis_lacks_includeLips",
       R"({"analysis":{"includePets":true,"includeEyes":true,"weights":{}},)" + exportPng + "}"},
      {"include_flag_as_text",
       strUt_searchAndReplace("{" + kAnalysis + "," + exportPng + "}", "\"includeEyes\":true",
                              "\"includeEyes\":\"true\"")},
      {"weight_missing", strUt_searchAndReplace("{" + kAnalysis + "," + exportPng + "}",
                                                "\"petsDetectionWeight\":4,", "")},
      {"weight_as_text",
       strUt_searchAndReplace("{" + kAnalysis + "," + exportPng + "}", "\"eyesDetectionWeight\":5",
                              "\"eyesDetectionWeight\":\"5\"")},
      {"weight_beyond_float",
       strUt_searchAndReplace("{" + kAnalysis + "," + exportPng + "}", "\"eyesDetectionWeight\":5",
                              "\"eyesDetectionWeight\":1e300")},
      {"deep_nesting", std::string(100000, '[')},
      {"huge", "[" + std::string(2u << 20, ' ') + "]"},
  };
  for (const auto &[name, stored] : rows) {
    SCOPED_TRACE(name);
    // Stored anew for each row, before both load() and the constructor read it.
    prefs_setValueString(FCSettings::prefsKey, stored);
    EXPECT_EQ(FCSettings::load(), nullptr);
    const FCSettings s;
    EXPECT_TRUE(s.analysis->includePets);
    expectDefaultWeights(*s.analysis->weights);
    EXPECT_EQ(s.export_->fileType, FCFileType::jpeg);
    // A rejected text is not overwritten by defaults; only save() replaces it.
    EXPECT_EQ(prefs_getValueString(FCSettings::prefsKey, "<none>"), stored) << "left in place";
  }
}

// One export group and the settings expected from it. The member initialisers are the export
// defaults, so a row names only what its JSON should change, and a row with a name and JSON alone
// expects all of it to be ignored.
struct ExportRow {
  const char *name;
  std::string exportJson;
  Destination destination = Destination::sameFolderAsSourceInSubfolder;
  std::string subfolderName = "TavoluxCrops";
  // Empty stands for no folder, which is also the result for an unacceptable path or URL.
  std::optional<fs::path> destinationFolder = std::nullopt;
  FCFileType fileType = FCFileType::jpeg;
  float jpegQuality = 0.85f;
  bool overWrite = false;
};
// Keeps failure output to the row's name; GoogleTest picks the overload up by argument type.
void PrintTo(const ExportRow &row, std::ostream *os) {
  *os << row.name;
}

// The base is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FCSettingsExportTest : public FCSettingsTest,
                             public ::testing::WithParamInterface<ExportRow> {};

TEST_P(FCSettingsExportTest, ExportKeysAreReadOneByOne) {
  const ExportRow &r = GetParam();
  // The analysis group is valid in every row, so whatever differs in the result comes from the
  // export text.
  prefs_setValueString(FCSettings::prefsKey,
                       "{" + kAnalysis + R"(,"export":)" + r.exportJson + "}");
  const auto s = FCSettings::load();
  ASSERT_TRUE(s);
  // The complete analysis object is used whatever the export group holds.
  EXPECT_FALSE(s->analysis->includePets);
  // 6 and the true below are the values in kAnalysis, not the defaults 100 and false: a bad export
  // key must not throw the analysis away.
  EXPECT_EQ(s->analysis->weights->lipsDetectionWeight, 6.0f);
  EXPECT_TRUE(s->analysis->weights->weightFacesWithScore);
  const auto &e = *s->export_;
  EXPECT_EQ(e.destination, r.destination);
  EXPECT_EQ(e.subfolderName, r.subfolderName);
  EXPECT_EQ(e.destinationFolder, r.destinationFolder);
  EXPECT_EQ(e.fileType, r.fileType);
  EXPECT_EQ(e.jpegQuality, r.jpegQuality);
  EXPECT_EQ(e.overWrite, r.overWrite);
}

// Builds a row from name and JSON, leaves the rest at the defaults and lets adjust change single
// fields. Plain brace initialisation would have to repeat every field before the one that matters.
template <typename F> ExportRow exportRow(const char *name, const std::string &json, F adjust) {
  ExportRow r{name, json};
  adjust(r);
  return r;
}

// Rows without an adjustment expect the defaults. An unknown word or a wrong type costs only its
// own key. A folder may be an absolute path or a file URL with no host or localhost; a relative
// path, another scheme, another host or an encoded NUL gives no folder. A subfolder may be nested,
// as "crops/web", but must stay below its parent: "a/../../b" comes down to "../b" and is refused
// like an absolute path.
INSTANTIATE_TEST_SUITE_P(
    Table, FCSettingsExportTest,
    ::testing::Values(
        ExportRow{"empty", "{}"},
        exportRow("only_file_type", R"({"fileType":"png"})",
                  [](ExportRow &r) { r.fileType = FCFileType::png; }),
        exportRow("everything",
                  R"({"destination":"destinationFolder","subfolderName":"crops/web",)"
                  R"("destinationFolder":"file:///home/me/My%20Crops/%C3%A9t%C3%A9",)"
                  R"("fileType":"tiff","jpegQuality":0.5,"overWrite":true})",
                  [](ExportRow &r) {
                    // All six fields get a value other than their default, so a key that is not
                    // read cannot go unnoticed.
                    r.destination = Destination::destinationFolder;
                    r.subfolderName = "crops/web";
                    // Percent escapes are decoded as UTF-8 bytes: %20 is the space and %C3%A9
                    // together make one é.
                    r.destinationFolder = fs::path("/home/me/My Crops/été");
                    r.fileType = FCFileType::tiff;
                    r.jpegQuality = 0.5f;
                    r.overWrite = true;
                  }),
        exportRow("same_folder", R"({"destination":"sameFolderAsSource"})",
                  [](ExportRow &r) { r.destination = Destination::sameFolderAsSource; }),
        ExportRow{"invalid_values",
                  R"({"destination":"desktop","subfolderName":7,"fileType":"gif",)"
                  R"("jpegQuality":"0.5","overWrite":1})"},
        ExportRow{"nulls", R"({"destination":null,"subfolderName":null,"destinationFolder":null,)"
                           R"("fileType":null,"jpegQuality":null,"overWrite":null})"},
        exportRow("plain_absolute_path", R"({"destinationFolder":"/srv/crops"})",
                  [](ExportRow &r) { r.destinationFolder = fs::path("/srv/crops"); }),
        exportRow("localhost_url", R"({"destinationFolder":"file://localhost/srv/a%20b"})",
                  [](ExportRow &r) { r.destinationFolder = fs::path("/srv/a b"); }),
        ExportRow{"relative_path", R"({"destinationFolder":"crops"})"},
        ExportRow{"web_url", R"({"destinationFolder":"https://example.com/crops"})"},
        ExportRow{"remote_host_url", R"({"destinationFolder":"file://server/share"})"},
        ExportRow{"nul_in_url", R"({"destinationFolder":"file:///tmp/a%00b"})"},
        ExportRow{"subfolder_escapes_upwards", R"({"subfolderName":"../elsewhere"})"},
        ExportRow{"subfolder_nested_escape", R"({"subfolderName":"a/../../b"})"},
        ExportRow{"subfolder_absolute", R"({"subfolderName":"/etc"})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FCSettingsTest, SaveWritesPlainOrderedJsonThatLoadsBack) {
  FCSettings s;
  s.analysis->includeEyes = false;
  // 12.5 is exact in binary, so it can be compared as text and again as a float after loading.
  s.analysis->weights->faceDetectionWeight = 12.5f;
  s.export_->fileType = FCFileType::png;
  s.save();
  const std::string stored = prefs_getValueString(FCSettings::prefsKey, "");
  // Compared as text, which pins the key order and the number format too. The quality must appear
  // as 0.85, although the float widened to double is 0.8500000238. No destinationFolder key is
  // written while the folder is unset.
  EXPECT_EQ(stored, R"({"analysis":{"includePets":true,"includeEyes":false,"includeLips":true,)"
                    R"("weights":{"objectAnalisysWeight":0.25,"attentionAnalysisWeight":1.0,)"
                    R"("faceDetectionWeight":12.5,"petsDetectionWeight":1.0,)"
                    R"("eyesDetectionWeight":400.0,"lipsDetectionWeight":100.0,)"
                    R"("weightFacesWithScore":false}},)"
                    R"("export":{"destination":"sameFolderAsSourceInSubfolder",)"
                    R"("subfolderName":"TavoluxCrops","fileType":"png","jpegQuality":0.85,)"
                    R"("overWrite":false}})");

  s.export_->destination = Destination::destinationFolder;
  // The name holds a space, a letter outside ASCII and a #, which would begin a fragment if it
  // went into the URL unescaped; it has to be written as %23.
  s.export_->destinationFolder = fs::path("/home/me/My Crops/été#1");
  s.save();
  const Json j = JU::parse(prefs_getValueString(FCSettings::prefsKey, ""));
  EXPECT_EQ(j["export"]["destinationFolder"], "file:///home/me/My%20Crops/%C3%A9t%C3%A9%231");
  // The constructor reads the store, so this is a full round trip. The changes made before the
  // first save must survive the second one as well.
  const FCSettings back;
  EXPECT_EQ(back.export_->destinationFolder, s.export_->destinationFolder);
  EXPECT_EQ(back.export_->destination, Destination::destinationFolder);
  EXPECT_FALSE(back.analysis->includeEyes);
  EXPECT_EQ(back.analysis->weights->faceDetectionWeight, 12.5f);
}

TEST_F(FCSettingsTest, PresetNeedsEveryCreationLabel) {
  // The keys are taken from the written form, so the loop below covers whatever toJson() writes,
  // while the list pins their names and order.
  const Json full = FCSettings::Analysis::defaultWeights()->toJson();
  std::vector<std::string> keys;
  for (const auto &item : full.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"objectAnalisysWeight", "attentionAnalysisWeight",
                                            "faceDetectionWeight", "petsDetectionWeight",
                                            "eyesDetectionWeight", "lipsDetectionWeight",
                                            "weightFacesWithScore"}));
  // The complete object has to be accepted first; otherwise the nulls below could have some other
  // cause.
  ASSERT_TRUE(QVImageAnalysisPreset::fromJson(full));
  for (const std::string &key : keys) {
    // A fresh copy each round, so exactly one key is missing at a time.
    Json partial = full;
    partial.erase(key);
    EXPECT_EQ(QVImageAnalysisPreset::fromJson(partial), nullptr) << key;
  }
}

// The settings panel edits FCSettings::current() in place, and a target keeps the weights object
// it was made with: a change of weight must reach the crop of the photo on show at once, not
// only targets made after it.
TEST_F(FCSettingsTest, TargetsMadeFromTheCurrentSettingsFollowAChangeOfWeight) {
  prefs_setValueString(FCSettings::prefsKey, "{" + kAnalysis + R"(,"export":{}})");
  // current() is one shared object, so the text just stored has to be loaded into it explicitly.
  FCSettings::reloadCurrentForTesting();
  FCSettings &current = FCSettings::current();
  // Both calls must give the same object, or an edit through one reference would be lost to other
  // users of the settings.
  ASSERT_EQ(&current, &FCSettings::current());
  EXPECT_EQ(current.analysis->weights->eyesDetectionWeight, 5.0f); // read from the store

  // Eyes at the left and an attention region at the right of a 400 x 100 image (neither is
  // kept whole): a square crop sits at their weighted centre.
  QVPixelBuffer pixels;
  pixels.width = 400;
  pixels.height = 100;
  pixels.bands = 3;
  // One byte per band, 400 x 100 x 3 = 120000 in all. The flat grey carries no content, as the
  // regions are given by hand below.
  pixels.data.assign(400u * 100u * 3u, 90);
  const auto square = std::make_shared<QVTargetSize>(std::nullopt, "sq", "", 1.0f, std::nullopt,
                                                     std::nullopt, "sqr");
  // The centre is at x = 10 + 20 / 2 = 20; the attention region's is at 370 + 20 / 2 = 380. These
  // are the two positions in the sums below.
  const QVSemanticRect eyes(QRectF(10, 40, 20, 20), kEyes, 1.f);
  const QVSemanticRect attention(QRectF(370, 40, 20, 20), kAttention, 1.f);
  // The target receives the weights object itself, not a copy of its numbers. It is not rebuilt
  // after the change below, so its answers can differ only if it reads the weights at each call.
  const FCTarget target(QVImage::fromPixels(pixels), square, current.analysis->weights,
                        {eyes, attention});
  // Weights 5 and 2: x = (20 * 5 + 380 * 2) / 7 = 122.9.
  EXPECT_NEAR(target.getCropRect().center().x(), 122.86, 0.05);

  current.analysis->weights->eyesDetectionWeight = 500.0f; // what the panel's slider does
  EXPECT_EQ(target.getRegionWeight(eyes), 500.0f);
  // (20 * 500 + 380 * 2) / 502 = 21.4: the crop goes to the left edge.
  EXPECT_NEAR(target.getCropRect().center().x(), 50.0, 0.05);
}

} // namespace

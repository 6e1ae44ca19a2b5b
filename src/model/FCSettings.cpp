// SPDX-License-Identifier: Apache-2.0
// The global settings, their JSON form and their place in the preference store.
#include "model/FCSettings.h"

#include "kits/common/Prefs.h"
#include "kits/common/QVProcessState.h"
#include "model/FCJsonFields.h"

#include <QFile>
#include <QString>
#include <QUrl>

using fcJson::Json;

// Turns two groups of settings, analysis and export, into JSON and back, and keeps them as one
// string in the preference store. Reading runs from load() through FCSettings::fromJson to each
// group's own fromJson, and null at the outer level makes the constructor keep its defaults. The
// analysis group is refused whole if one key is bad, while the export group falls back key by key.
// current() hands out one shared object, and changes to it reach the store only through save().
QVImageAnalysisPresetPtr FCSettings::Analysis::defaultWeights() {
  return std::make_shared<QVImageAnalysisPreset>(0.25f, 1.0f, 30.0f, 1.0f, 400.0f, 100.0f, false);
}

Json FCSettings::Analysis::toJson() const {
  Json j = Json::object();
  j["includePets"] = includePets;
  j["includeEyes"] = includeEyes;
  j["includeLips"] = includeLips;
  // Null weights are written as the defaults, because fromJson refuses the group when this key is
  // absent.
  j["weights"] = weights ? weights->toJson() : defaultWeights()->toJson();
  return j;
}

// Everything is decoded before an object is built, so a caller gets a complete group or null,
// never one that mixes stored values with defaults.
std::shared_ptr<FCSettings::Analysis> FCSettings::Analysis::fromJson(const Json &j) {
  const auto pets = fcJson::readBool(j, "includePets");
  const auto eyes = fcJson::readBool(j, "includeEyes");
  const auto lips = fcJson::readBool(j, "includeLips");
  const Json *w = fcJson::member(j, "weights");
  auto weights = w ? QVImageAnalysisPreset::fromJson(*w) : nullptr;
  if (!pets || !eyes || !lips || !weights)
    return nullptr;
  auto a = std::make_shared<Analysis>();
  a->includePets = *pets;
  a->includeEyes = *eyes;
  a->includeLips = *lips;
  a->weights = std::move(weights);
  return a;
}

std::string FCSettings::Export::destinationToString(Destination destination) {
  switch (destination) {
  case Destination::sameFolderAsSource:
    return "sameFolderAsSource";
  case Destination::destinationFolder:
    return "destinationFolder";
  // Leaves the switch for the return below it, so the function returns a string on every path.
  case Destination::sameFolderAsSourceInSubfolder:
    break;
  }
  return "sameFolderAsSourceInSubfolder";
}

// The match is exact and case-sensitive. Unknown text gives nullopt rather than a default, which
// leaves the fallback to the caller.
std::optional<FCSettings::Export::Destination>
FCSettings::Export::destinationFromString(const std::string &text) {
  if (text == "sameFolderAsSource")
    return Destination::sameFolderAsSource;
  if (text == "sameFolderAsSourceInSubfolder")
    return Destination::sameFolderAsSourceInSubfolder;
  if (text == "destinationFolder")
    return Destination::destinationFolder;
  return std::nullopt;
}

bool FCSettings::Export::isSafeSubfolderName(const std::string &name) {
  if (name.find('\0') != std::string::npos)
    return false;
  // The check is on the path's parts, not on the text: "crops/web" passes and so does "..old", but
  // "a/../b" is refused although it would end up inside the folder.
  const fs::path p(name);
  if (p.is_absolute() || p.has_root_path())
    return false;
  for (const auto &part : p)
    if (part == "..")
      return false;
  return true;
}

std::string FCSettings::Export::folderToFileUrl(const fs::path &folder) {
  const QString local = QFile::decodeName(QByteArray::fromStdString(folder.native()));
  return QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded).toStdString();
}

std::optional<fs::path> FCSettings::Export::folderFromFileUrl(const std::string &text) {
  if (text.empty() || text.find('\0') != std::string::npos)
    return std::nullopt;
  // A plain path is taken before any URL parsing, so a "%20" in it stays three literal characters.
  if (text.front() == '/')
    return fs::path(text);
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file"))
    return std::nullopt;
  // A remote host would turn into a network path; only this machine's folders are meant.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
    return std::nullopt;
  // toLocalFile() would keep "localhost" as a network path: the path alone is the folder.
  const QString local = url.path(QUrl::FullyDecoded);
  if (!local.startsWith(QLatin1Char('/')) || local.contains(QChar(0)))
    return std::nullopt;
  return fs::path(QFile::encodeName(local).toStdString());
}

Json FCSettings::Export::toJson() const {
  Json j = Json::object();
  j["destination"] = destinationToString(destination);
  j["subfolderName"] = subfolderName;
  // The key is left out when no folder is set, and fromJson then leaves the folder unset.
  if (destinationFolder)
    j["destinationFolder"] = folderToFileUrl(*destinationFolder);
  j["fileType"] = fcFileType_toString(fileType);
  j["jpegQuality"] = fcJson::floatToJson(jpegQuality);
  j["overWrite"] = overWrite;
  if (reviewBeforeBatchExport) // absent means off: files written before it read the same
    j["reviewBeforeBatchExport"] = true;
  return j;
}

std::shared_ptr<FCSettings::Export> FCSettings::Export::fromJson(const Json &j) {
  if (!j.is_object())
    return nullptr;
  auto e = std::make_shared<Export>();
  // A missing key skips the assignment and an unknown value falls back to the member's present
  // value, which in a new Export is its default.
  if (const auto d = fcJson::readString(j, "destination"))
    e->destination = destinationFromString(*d).value_or(e->destination);
  // A stored subfolder that would lead out of the source's folder is not followed.
  if (const auto s = fcJson::readString(j, "subfolderName"); s && isSafeSubfolderName(*s))
    e->subfolderName = *s;
  if (const auto f = fcJson::readString(j, "destinationFolder"))
    e->destinationFolder = folderFromFileUrl(*f);
  if (const auto t = fcJson::readString(j, "fileType"))
    e->fileType = fcFileType_fromString(*t).value_or(e->fileType);
  e->jpegQuality = fcJson::readFloat(j, "jpegQuality").value_or(e->jpegQuality);
  e->overWrite = fcJson::readBool(j, "overWrite").value_or(e->overWrite);
  e->reviewBeforeBatchExport =
      fcJson::readBool(j, "reviewBeforeBatchExport").value_or(e->reviewBeforeBatchExport);
  return e;
}

FCSettings::FCSettings(NoLoad)
    : analysis(std::make_shared<Analysis>()), export_(std::make_shared<Export>()) {}

// Loading goes through fromJson, which builds its object with the NoLoad constructor. With this
// constructor there, load() and the constructor would call each other without end.
FCSettings::FCSettings() : FCSettings(NoLoad{}) {
  if (const auto stored = load()) {
    analysis = stored->analysis;
    export_ = stored->export_;
  }
}

FCSettings &FCSettings::current() {
  // Never freed: the analysis and export workers may still read it while the process exits.
  static FCSettings *const settings = new FCSettings();
  return *settings;
}

Json FCSettings::toJson() const {
  Json j = Json::object();
  j["analysis"] = analysis ? analysis->toJson() : Analysis().toJson();
  j["export"] = export_ ? export_->toJson() : Export().toJson();
  return j;
}

// Both groups must be present and decodable. One bad analysis key therefore discards the stored
// export group too, and load() then reports nothing usable.
std::shared_ptr<FCSettings> FCSettings::fromJson(const Json &j) {
  const Json *a = fcJson::member(j, "analysis");
  const Json *e = fcJson::member(j, "export");
  auto analysis = a ? Analysis::fromJson(*a) : nullptr;
  auto exportGroup = e ? Export::fromJson(*e) : nullptr;
  if (!analysis || !exportGroup)
    return nullptr;
  // The constructor used here is private, so std::make_shared could not call it.
  auto settings = std::shared_ptr<FCSettings>(new FCSettings(NoLoad{}));
  settings->analysis = std::move(analysis);
  settings->export_ = std::move(exportGroup);
  return settings;
}

// An empty string counts as nothing stored, and text that does not parse is recognised by its
// discarded value, so both end in null like a refused outline.
std::shared_ptr<FCSettings> FCSettings::load() {
  const std::string stored = prefs_getValueString(prefsKey, "", false);
  if (stored.empty())
    return nullptr;
  const Json j = JU::parse(stored);
  return j.is_discarded() ? nullptr : fromJson(j);
}

void FCSettings::save() const {
  prefs_setValueString(prefsKey, JU::encodeToString(toJson()), false);
}

void FCSettings::reloadCurrentForTesting() {
  FCSettings &settings = current();
  // The public constructor reads the store again, or gives defaults when nothing there is usable.
  const FCSettings fresh;
  // Only the group pointers are swapped. References obtained from current() stay valid, while a
  // pointer to a group copied earlier still refers to the old one.
  settings.analysis = fresh.analysis;
  settings.export_ = fresh.export_;
}

namespace {
// Tests start every case with the settings of the store as it is then (the test program
// empties the store first).
[[maybe_unused]] const bool g_resetRegistered = qvProcessState::registerReset(
    qvProcessState::Layer::model, &FCSettings::reloadCurrentForTesting);
} // namespace

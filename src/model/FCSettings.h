// SPDX-License-Identifier: Apache-2.0
// The global settings: how images are analysed (region kinds and their weights) and how crops
// are exported. Stored as one JSON string under the preference key "Tavolux.FCSettings".
#pragma once

#include "kits/common/FileUtils.h"
#include "kits/common/JU.h"
#include "kits/vision/QVImageAnalysisPreset.h"
#include "model/FCFileType.h"

#include <memory>
#include <optional>
#include <string>

class FCSettings {
public:
  class Analysis {
  public:
    bool includePets = true;
    bool includeEyes = true;
    bool includeLips = true;
    // Shared with every target: a weight changed here moves their crops at once.
    QVImageAnalysisPresetPtr weights = defaultWeights();

    static QVImageAnalysisPresetPtr defaultWeights();
    JU::Json toJson() const;
    // Strict: all four keys present and of the right type, weights decodable; else null.
    static std::shared_ptr<Analysis> fromJson(const JU::Json &json);
  };

  class Export {
  public:
    enum class Destination { sameFolderAsSource, sameFolderAsSourceInSubfolder, destinationFolder };
    using FileType = FCFileType;

    Destination destination = Destination::sameFolderAsSourceInSubfolder;
    std::string subfolderName = "TavoluxCrops";
    std::optional<fs::path> destinationFolder;
    FileType fileType = FileType::jpeg;
    float jpegQuality = 0.85f;
    bool overWrite = false;
    // A batch first shows each photo with its crops for the user to adjust, then exports all
    // (off: a batch runs without questions).
    bool reviewBeforeBatchExport = false;

    JU::Json toJson() const;
    // Tolerant: each missing or invalid key takes its default. Null only when json is not an
    // object.
    static std::shared_ptr<Export> fromJson(const JU::Json &json);

    static std::string destinationToString(Destination destination);
    static std::optional<Destination> destinationFromString(const std::string &text);
    // A subfolder name stays inside the source's folder: relative, no "..", no NUL. Nested
    // names ("crops/web") are fine; the empty name means the source's folder itself.
    static bool isSafeSubfolderName(const std::string &name);
    // "file:///home/me/My%20Crops", percent-encoded.
    static std::string folderToFileUrl(const fs::path &folder);
    // A local absolute file URL or, tolerantly, a plain absolute path; nothing otherwise.
    static std::optional<fs::path> folderFromFileUrl(const std::string &text);
  };

  static constexpr const char *prefsKey = "Tavolux.FCSettings";

  // The defaults, replaced by the stored settings when there are usable ones.
  FCSettings();

  std::shared_ptr<Analysis> analysis;
  std::shared_ptr<Export> export_; // "export" in the JSON form; the word is reserved in C++

  // The process-wide settings, made (and loaded) on first use.
  static FCSettings &current();

  // The stored settings, or null when nothing usable is stored.
  static std::shared_ptr<FCSettings> load();
  // Stores these settings as plain JSON under "Tavolux.FCSettings".
  void save() const;

  JU::Json toJson() const;
  // Strict on the outline and the analysis group, tolerant in the export group.
  static std::shared_ptr<FCSettings> fromJson(const JU::Json &json);

  // Tests only: the current settings back to what a fresh load gives.
  static void reloadCurrentForTesting();

private:
  struct NoLoad {};
  explicit FCSettings(NoLoad);
};

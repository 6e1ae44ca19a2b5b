// SPDX-License-Identifier: Apache-2.0
// The one process-wide list of target sizes (built-in and user-made) and its list file,
// $XDG_DATA_HOME/Quarvel Tavolux/QVTargetSizeList/list.json: {"list": [size, ...]},
// pretty-printed UTF-8. Built-in sizes that the user removed are named in "removedBuiltIns",
// so that the next load does not bring them back.
#pragma once

#include "kits/common/FileUtils.h"
#include "kits/common/JU.h"
#include "model/QVTargetSize.h"

#include <optional>
#include <vector>

// The form of the list file.
struct QVTargetSizeListCodable {
  std::vector<QVTargetSizePtr> list;
  std::vector<std::string> removedBuiltIns; // ids of built-in sizes the user removed

  JU::Json toJson() const;
  // Strict on the outline (an object whose "list" is an array of objects), tolerant inside
  // each size; nothing when the outline is wrong.
  static std::optional<QVTargetSizeListCodable> fromJson(const JU::Json &json);
};

class QVTargetSizeList {
public:
  QVTargetSizeList() = delete;

  // The current list; empty until the first load. Load and save run on the main thread; the
  // list may be read from any thread while nothing writes it. Never freed, so that a worker
  // still reading it while the process exits finds it intact.
  static inline std::vector<QVTargetSizePtr> &list = *new std::vector<QVTargetSizePtr>();

  // The eleven built-in sizes, made anew on each call.
  static std::vector<QVTargetSizePtr> defaultList();

  // Fills list from the list file. A missing or undecodable file gives the built-in list and
  // no notification; otherwise the file's sizes come first, in file order, followed by every
  // built-in size the file lacks, and "FCSession.targetListChanged" is posted. A file that
  // exists but cannot be read or decoded is set aside as "list.json.broken" by the next save,
  // before anything overwrites it (loading itself never writes).
  static void load();

  // Replaces the size with the same id in place, or appends it, then writes the whole list
  // atomically and posts "FCSession.targetListChanged". A failure to write keeps the change
  // in memory and prints one warning line on standard error.
  static void save(const QVTargetSizePtr &size);
  // Takes every size with this id out of the list and writes the whole list at once, as save
  // does (a built-in size is remembered as removed); posts "FCSession.targetListChanged".
  static void remove(const std::string &id);

  static const fs::path &folder();
  static const fs::path &listFile();

private:
  // Writes the whole list file atomically and posts "FCSession.targetListChanged".
  static void writeList();

public:
  // Tests only: forget the list and what the last load found, as at process start.
  static void resetForTesting();
};

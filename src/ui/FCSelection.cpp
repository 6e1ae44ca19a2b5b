// SPDX-License-Identifier: Apache-2.0
// Selection as the window shows it. Main thread only, like every selection change.
#include "ui/FCSelection.h"

#include "kits/common/Prefs.h"
#include "kits/common/QVNotify.h"
#include "model/FCNotifications.h"
#include "model/QVTargetSizeList.h"
#include "session/FCSession.h"

#include <algorithm>

namespace {

constexpr const char *kSelectionKey = "FCSession.selectedTargetIdList";

// The targets that an export would write now: none while no image is open (the targets then
// stand on the placeholder picture, and there is nothing to export).
std::vector<FCTargetPtr> exportedTargets() {
  // getSelectedTargets reads the stored selection when none is in memory, and gives every
  // target when there is none.
  std::vector<FCTargetPtr> targets = FCSession::getSelectedTargets();
  if (!FCSession::current())
    return {};
  return targets;
}

bool contains(const std::vector<std::string> &ids, const std::string &id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The sizes an export chooses among: those of the targets, or before the first photo (no
// targets yet) those of the list. getSelectedTargets reads the stored selection into memory
// when none is there, and stands the targets on the placeholder when a selection exists.
std::vector<QVTargetSizePtr> exportableSizes() {
  FCSession::getSelectedTargets();
  std::vector<QVTargetSizePtr> sizes;
  for (const FCTargetPtr &t : FCSession::targetList())
    if (t && t->targetSize)
      sizes.push_back(t->targetSize);
  if (sizes.empty())
    for (const QVTargetSizePtr &size : QVTargetSizeList::list)
      if (size)
        sizes.push_back(size);
  return sizes;
}

// Before a change of the user's: the stored selection in memory, so that the change is made
// to it rather than to an empty one (which would store a selection of one).
void loadStoredSelection() {
  if (FCSession::selectedTargetIdList().empty())
    FCSession::selectedTargetIdList() = prefs_getStringList(kSelectionKey);
}

} // namespace

bool fcExportsEverySize() {
  // As the export decides: a selection none of whose sizes exists is no selection.
  const std::vector<QVTargetSizePtr> sizes = exportableSizes();
  const std::vector<std::string> &ids = FCSession::selectedTargetIdList();
  return std::none_of(sizes.begin(), sizes.end(),
                      [&](const QVTargetSizePtr &size) { return contains(ids, size->id); });
}

bool fcIsShownSelected(const std::string &id) {
  return fcExportsEverySize() || FCSession::isSelected(id);
}

std::vector<QVTargetSizePtr> fcShownSizes() {
  const bool every = fcExportsEverySize();
  std::vector<QVTargetSizePtr> shown;
  for (const QVTargetSizePtr &size : exportableSizes())
    if (every || FCSession::isSelected(size->id))
      shown.push_back(size);
  return shown;
}

void fcShowNextSize(bool forward) {
  // Also before a photo: fcExportsEverySize stands the targets on the placeholder, among which
  // selectNext finds the current size (without them it would go back to the first each time).
  if (!fcExportsEverySize()) {
    FCSession::selectNext(forward);
    QVNotify::notify(FCNotification::kTargetListSelected);
    return;
  }
  // Every size is exported and shown: the next one of the list, nothing stored.
  const std::vector<QVTargetSizePtr> sizes = fcShownSizes();
  if (sizes.empty())
    return;
  const auto &current = FCSession::currentTargetId();
  const auto at = std::find_if(sizes.begin(), sizes.end(), [&](const QVTargetSizePtr &s) {
    return current && s->id == *current;
  });
  const long n = long(sizes.size());
  long i =
      at == sizes.end() ? (forward ? 0 : n - 1) : long(at - sizes.begin()) + (forward ? 1 : -1);
  i = (i % n + n) % n;
  fcMakeCurrent(sizes[std::size_t(i)]->id);
}

namespace {

bool namesExportedTarget(const std::optional<std::string> &id) {
  if (!id)
    return false;
  const auto targets = exportedTargets();
  return std::any_of(targets.begin(), targets.end(), [&](const FCTargetPtr &t) {
    return t && t->targetSize && t->targetSize->id == *id;
  });
}

} // namespace

bool fcEnsureCurrentTarget() {
  // Before an image (or after a batch) nothing is shown, so the current size is left alone.
  if (!FCSession::current())
    return false;
  auto &current = FCSession::currentTargetId();
  if (namesExportedTarget(current))
    return false;
  const auto targets = exportedTargets();
  std::optional<std::string> next;
  for (const FCTargetPtr &t : targets)
    if (t && t->targetSize) {
      next = t->targetSize->id;
      break;
    }
  if (next == current)
    return false;
  current = next; // set directly: select() would store a selection
  return true;
}

void fcToggleActivation(const std::string &id) {
  loadStoredSelection();
  const std::optional<std::string> before = FCSession::currentTargetId();
  if (fcExportsEverySize()) {
    // Every size was shown ticked: unticking one means every other size, now a real choice
    // (with no photo open too, when there are no targets yet).
    const std::vector<QVTargetSizePtr> sizes = exportableSizes();
    auto &ids = FCSession::selectedTargetIdList();
    for (const QVTargetSizePtr &size : sizes)
      ids.push_back(size->id);
    FCSession::deselect(id);
    if (before != id)
      FCSession::currentTargetId() = before;
  } else if (FCSession::isSelected(id)) {
    FCSession::deselect(id);
    // Deselecting one size does not take away the current view of another.
    if (before != id)
      FCSession::currentTargetId() = before;
  } else {
    FCSession::select(id);
  }
  if (fcEnsureCurrentTarget())
    QVNotify::notify(FCNotification::kTargetListChanged);
  QVNotify::notify(FCNotification::kTargetListSelected);
}

void fcMakeCurrent(const std::string &id) {
  FCSession::currentTargetId() = id; // set directly: select() would change what is ticked
  QVNotify::notify(FCNotification::kTargetListChanged);
  QVNotify::notify(FCNotification::kTargetListSelected);
}

void fcTickNewSize(const std::string &id) {
  // With nothing stored every size is exported, the new one too: storing a selection of one
  // would untick all the others.
  loadStoredSelection();
  if (FCSession::selectedTargetIdList().empty())
    fcMakeCurrent(id);
  else
    FCSession::select(id);
}

void fcTargetSizesChanged() {
  FCSession::targetsFollowList();
  fcEnsureCurrentTarget();
  QVNotify::notify(FCNotification::kTargetListChanged);
  QVNotify::notify(FCNotification::kTargetListSelected);
}

// SPDX-License-Identifier: Apache-2.0
// Selection as the window shows it. Main thread only, like every selection change.
#include "ui/FCSelection.h"

#include "kits/common/QVNotify.h"
#include "model/FCNotifications.h"
#include "session/FCSession.h"

#include <algorithm>

namespace {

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

} // namespace

bool fcExportsEverySize() {
  return !exportedTargets().empty() && FCSession::selectedTargetIdList().empty();
}

bool fcIsShownSelected(const std::string &id) {
  return fcExportsEverySize() || FCSession::isSelected(id);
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
  const std::optional<std::string> before = FCSession::currentTargetId();
  if (fcExportsEverySize()) {
    // Every size was shown ticked: unticking one means every other size, now a real choice.
    auto &ids = FCSession::selectedTargetIdList();
    for (const FCTargetPtr &t : FCSession::targetList())
      if (t && t->targetSize)
        ids.push_back(t->targetSize->id);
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
  FCSession::getSelectedTargets(); // reads the stored selection when none is in memory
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

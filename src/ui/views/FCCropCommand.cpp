// SPDX-License-Identifier: Apache-2.0
// Undoable crop changes; see the header.
#include "ui/views/FCCropCommand.h"

#include <cmath>

// Works on a copy, so the target itself keeps its crop. Zoom and centre are cleared first, so that
// nothing of the user's placement is left when the close-up is applied.
FCCropState FCCropState::automatic(const FCTarget &target) {
  FCTarget fresh = target;
  fresh.zoom = 1.0f;
  fresh.customCenter.reset();
  fresh.performAutoCloseUp();
  return of(fresh);
}

FCCropCommand::FCCropCommand(const QString &text, Kind kind, std::vector<Change> changes,
                             Apply apply)
    : kind_(kind), changes_(std::move(changes)), apply_(std::move(apply)) {
  setText(text);
}

// Hands over all the targets in one call, so a reset of many crops is applied as a whole.
void FCCropCommand::undo() {
  std::vector<std::pair<FCTargetPtr, FCCropState>> states;
  for (const Change &c : changes_)
    states.emplace_back(c.target, c.before);
  apply_(states);
}

void FCCropCommand::redo() {
  std::vector<std::pair<FCTargetPtr, FCCropState>> states;
  for (const Change &c : changes_)
    states.emplace_back(c.target, c.after);
  apply_(states);
}

bool FCCropCommand::mergeWith(const QUndoCommand *other) {
  const auto *o = dynamic_cast<const FCCropCommand *>(other);
  if (!o || o->kind_ != kind_ || kind_ == kOther || o->changes_.size() != 1 ||
      changes_.size() != 1 || o->changes_.front().target != changes_.front().target)
    return false;
  // Keeps its own before and takes the later after: zooms 1 to 2 and 2 to 3 become 1 to 3.
  Change &c = changes_.front();
  c.after = o->changes_.front().after;
  // Back where it started (the centre to rounding): nothing left to undo.
  constexpr double kSame = 1e-6; // image pixels
  const bool sameCentre =
      c.after.customCenter.has_value() == c.before.customCenter.has_value() &&
      (!c.after.customCenter ||
       (std::abs(c.after.customCenter->x() - c.before.customCenter->x()) < kSame &&
        std::abs(c.after.customCenter->y() - c.before.customCenter->y()) < kSame));
  // A zoom 1 to 2 merged with 2 to 1 changes nothing, and the undo stack drops a command marked
  // obsolete.
  setObsolete(c.after.zoom == c.before.zoom && sameCentre);
  return true;
}

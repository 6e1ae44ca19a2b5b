// SPDX-License-Identifier: Apache-2.0
// One undoable change of crops: for each target changed, its zoom and custom centre before and
// after. The stack applies the states through a function of the preview's, so that the picture,
// the outline and the export always read the same target. Successive zooms of one target merge
// into one step, and so do successive arrow-key moves; a drag or a reset is a step of its own.
#pragma once

#include "model/FCTarget.h"

#include <QPointF>
#include <QUndoCommand>
#include <functional>
#include <optional>
#include <vector>

// What the user changes of a target's crop.
struct FCCropState {
  float zoom = 1.0f;
  std::optional<QPointF> customCenter;

  static FCCropState of(const FCTarget &target) { return {target.zoom, target.customCenter}; }
  // Where the automatic placement puts the target: zoom 1, no custom centre, then the close-up
  // its size asks for.
  static FCCropState automatic(const FCTarget &target);
  bool operator==(const FCCropState &) const = default;
};

class FCCropCommand : public QUndoCommand {
public:
  enum Kind { kZoom = 1, kNudge = 2, kOther = -1 };
  struct Change {
    FCTargetPtr target;
    FCCropState before;
    FCCropState after;
  };
  using Apply = std::function<void(const std::vector<std::pair<FCTargetPtr, FCCropState>> &)>;

  FCCropCommand(const QString &text, Kind kind, std::vector<Change> changes, Apply apply);

  void undo() override;
  void redo() override;
  int id() const override { return kind_; }
  // A zoom after a zoom (an arrow move after an arrow move) of the same target: one step.
  bool mergeWith(const QUndoCommand *other) override;

  const std::vector<Change> &changes() const { return changes_; }

private:
  Kind kind_;
  std::vector<Change> changes_;
  Apply apply_;
};

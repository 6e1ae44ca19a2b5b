// SPDX-License-Identifier: Apache-2.0
// What the window shows as selected and current, read from the session so that the list, the
// bar, the preview and the outline always agree, and the user's changes to it.
//
// When no selection is stored the export writes every size; the window then shows every size
// as selected (and the first as current) without storing a selection the user never made,
// from the first start on, with or without a photo open.
#pragma once

#include "model/QVTargetSize.h"

#include <optional>
#include <string>
#include <vector>

// True while no selection is stored or set (or none of its sizes is listed): the export then
// writes every size.
bool fcExportsEverySize();
// Whether the size is exported: in the selection, or every size when there is none.
bool fcIsShownSelected(const std::string &id);
// The sizes shown ticked (the bar's tabs), in the list's order.
std::vector<QVTargetSizePtr> fcShownSizes();
// Next and Previous Format: the next (or previous) ticked size becomes current, with
// wrap-around. With a selection, the session's selectNext; with every size exported for want
// of one, the next size of the list, and nothing is stored.
void fcShowNextSize(bool forward);
// The user ticks or unticks a size (a list row or its check box): a size not selected becomes
// selected and current; a selected one is deselected and the current size stays current (or,
// when it was the one deselected, the first selected size becomes current). Posts
// "FCSession.targetListSelected" so that the preview and the outline follow.
void fcToggleActivation(const std::string &id);
// The user looks at a size (a tab of the bar, a row of the list): it becomes current and what
// is ticked stays as it is, so nothing is stored. Posts "FCSession.targetListChanged" (the bar
// and the list show the new current size) and "FCSession.targetListSelected" (the preview and
// the outline follow).
void fcMakeCurrent(const std::string &id);
// A size the user just made arrives ticked: added to a selection that exists (and current);
// when every size is exported for want of a selection it is exported already, and becomes
// current.
void fcTickNewSize(const std::string &id);
// Makes sure the current size is one that is exported and has a target: keeps it when it
// does, else the first exported size (the first tab of the bar) becomes current, without
// storing anything. True when the current size changed.
bool fcEnsureCurrentTarget();
// After the list of sizes changed (a size added, edited or removed) with targets present: the
// targets follow the list, the current size is one that still exists, and the bar, the
// preview and the outline are told.
void fcTargetSizesChanged();

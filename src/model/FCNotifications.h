// SPDX-License-Identifier: Apache-2.0
// The names of the notifications that the engine posts through QVNotify, in one place. The
// model is the lowest layer that posts one (the list of sizes changed), so the names live here
// and the session, the window and the tests use these constants rather than spelling the texts.
#pragma once

namespace FCNotification {

// An image was opened on its own (not in a batch); posted once its session is current.
inline constexpr const char *kNewImage = "FCSession.newImage";
// The analysis of the current image stored its regions.
inline constexpr const char *kImageAnalyzed = "FCSession.imageAnaylized";
// The list of sizes, the selection or the current size changed.
inline constexpr const char *kTargetListChanged = "FCSession.targetListChanged";
// A size became current: the preview and the outline follow it.
inline constexpr const char *kTargetListSelected = "FCSession.targetListSelected";
// The preview moved or zoomed the current crop.
inline constexpr const char *kTargetRectChanged = "FCSession.targetRectChanged";
// A batch has ended; it leaves no image open.
inline constexpr const char *kBatchCompleted = "FCSession.batchCompleted";

} // namespace FCNotification

// SPDX-License-Identifier: Apache-2.0
// The process-wide state of every layer (singletons, registries, caches that a caller can
// change), put back as on a fresh start between test cases. Each layer registers the reset of
// the state it owns from the file that owns it, so a program resets exactly the layers it links
// and no layer calls one above it. Resets run upper layers first: what a layer drops is no
// longer used by the layers above it (the session lets go of its targets before the model's
// settings are reloaded, the views before the notification registry is emptied).
#pragma once

#include <functional>

namespace qvProcessState {

enum class Layer { common, image, vision, widgets, model, session, ui, app };

// Adds a reset; returns true, so that a file can register from a static initialiser.
bool registerReset(Layer layer, std::function<void()> reset);
// Runs every registered reset: upper layers first, within a layer the latest registered first.
// Only for tests, on the main thread, with no work of the last case still running.
void resetForTesting();

} // namespace qvProcessState

// Gives every test process private user folders, so no test reads or writes the real
// ~/.config or ~/.local/share.
#pragma once

#include <QString>
#include <functional>

namespace TestEnv {
// The temporary home created for this test process (XDG_CONFIG_HOME, XDG_DATA_HOME and HOME
// all live below it).
QString root();
// Runs the Qt event loop until pred() is true or timeoutMs passes; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);
} // namespace TestEnv

// SPDX-License-Identifier: Apache-2.0
// The memory allocator's settings for photographs. A short run of this program (one photo, a
// batch worker) spent a third of its time in the kernel, mapping fresh heap pages in one by one
// as the landmark model and the detectors' feature pyramids filled them, each new thread in a
// heap of its own. glibc's own allocator settings cut those faults by five: one heap shared by
// all threads, grown in large steps backed by transparent huge pages, with blocks of up to
// 32 MiB taken from it (and reused) instead of fresh mappings. glibc reads these settings
// (GLIBC_TUNABLES) once, before main(), so a program restarts itself with them.
#pragma once

#include <optional>
#include <string>

namespace qvAllocator {

// The GLIBC_TUNABLES value that adds this program's settings to `current` (the variable's
// value, or null when it is unset), keeping every setting already there; nullopt when
// `current` already names each of them (set by the user, or by an earlier restart).
std::optional<std::string> tunablesFor(const char *current);

// Call first in main(), before any thread starts or file opens: restarts the program in place
// (the same process, arguments and open files) with the settings above, unless it already runs
// with them. Returns only when no restart is needed or none is possible; the program then runs
// with the allocator as it is, only slower. The programs it starts inherit the settings.
void restartTunedIfNeeded(char **argv);

} // namespace qvAllocator

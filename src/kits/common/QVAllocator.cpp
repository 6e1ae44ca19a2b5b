// SPDX-License-Identifier: Apache-2.0
#include "kits/common/QVAllocator.h"

#include "kits/common/StrUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace qvAllocator {
namespace {

struct Setting {
  std::string_view name, value;
};

// Measured on two cores: threads taking turns at the one heap's lock cost nothing visible, and
// a whole job on a 24-megapixel photo peaks about 10 MB lower than with the defaults.
constexpr std::array<Setting, 4> kSettings{{
    {"glibc.malloc.arena_max", "1"},
    {"glibc.malloc.hugetlb", "1"},
    // 32 MiB steps leave room for 2 MiB huge pages.
    {"glibc.malloc.top_pad", "33554432"},
    {"glibc.malloc.mmap_threshold", "33554432"},
}};

bool names(std::string_view tunables, std::string_view name) {
  // Entries are "name=value", separated by ':'.
  const auto entries = strUt_splitList(tunables, ':');
  return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
    return entry.substr(0, entry.find('=')) == name;
  });
}

} // namespace

std::optional<std::string> tunablesFor(const char *current) {
  const std::string_view was = current ? current : "";
  std::string now(was);
  for (const Setting &s : kSettings) {
    if (names(was, s.name))
      continue;
    if (!now.empty())
      now += ':';
    now.append(s.name).append("=").append(s.value);
  }
  if (now.size() == was.size())
    return std::nullopt;
  return now;
}

void restartTunedIfNeeded(char **argv) {
  if (!argv || !argv[0])
    return;
  const std::optional<std::string> tunables = tunablesFor(std::getenv("GLIBC_TUNABLES"));
  if (!tunables)
    return;
  // The file itself, not /proc/self/exe: a tool that runs the program (a debugger, valgrind)
  // shows it the real path.
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return;
  exe[n] = '\0';
  if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0)
    return;
  ::execv(exe, argv);
  // Still here: the restart failed and this process keeps the defaults. The programs it starts
  // (the command line's workers) read the settings at their own start.
}

} // namespace qvAllocator

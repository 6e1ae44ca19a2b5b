// SPDX-License-Identifier: Apache-2.0
#include "kits/common/QVAllocator.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kOurs = "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1:glibc.malloc."
                              "top_pad=33554432:glibc.malloc.mmap_threshold=33554432";

TEST(AllocatorTest, SettingsAreAddedToWhatTheUserSetAndNeverTwice) {
  struct Case {
    const char *current;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, kOurs},
      {"", kOurs},
      {"glibc.malloc.tcache_count=0", std::string("glibc.malloc.tcache_count=0:") + kOurs},
      // The user's own value of a setting wins; only the others are added.
      {"glibc.malloc.hugetlb=0:glibc.malloc.arena_max=4",
       "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=4:glibc.malloc.top_pad=33554432:glibc."
       "malloc.mmap_threshold=33554432"},
      // A name that merely starts like one of ours is another setting.
      {"glibc.malloc.hugetlbx=1", std::string("glibc.malloc.hugetlbx=1:") + kOurs},
      // After the restart: nothing to add, so the program does not restart again.
      {kOurs, std::nullopt},
      {"glibc.malloc.top_pad=0:glibc.malloc.mmap_threshold=1:glibc.malloc.hugetlb=2:glibc."
       "malloc.arena_max=8",
       std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qvAllocator::tunablesFor(c.current), c.expected)
        << (c.current ? c.current : "(unset)");
}

} // namespace

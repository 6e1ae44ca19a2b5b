// SPDX-License-Identifier: Apache-2.0
// Text helpers: replace, number texts (locale-independent), search, identifiers, list lookups.
#include "kits/common/ListUtils.h"
#include "kits/common/QVId.h"
#include "kits/common/QVSearch.h"
#include "kits/common/StrUtils.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <set>
#include <thread>
#include <vector>

// Drives the text helpers mostly from tables of input and expected output. The number conversions
// run through their table twice, the second time with a comma-decimal locale installed, to show
// that neither the Qt nor the C++ locale leaks into the text. Searching, identifiers and list
// lookups follow, with identifiers also drawn from several threads at once to look for duplicates.
TEST(StrUtils, SearchAndReplaceTable) {
  struct Row {
    const char *text, *search, *replace, *expected;
  } rows[] = {
      {"a.b.c", ".", "", "abc"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "b", "bb", "abbc"},
      {"unchanged", "", "x", "unchanged"},
      {"", "a", "b", ""},
      {"größe größe", "ö", "oe", "groeße groeße"},
      {"no match", "zz", "y", "no match"},
  };
  // Matches are taken from left to right without overlap, so "aaa" gives "ba". Inserted text is
  // not searched again, otherwise replacing "b" by "bb" would never end. An empty search text
  // changes nothing.
  for (const Row &r : rows)
    EXPECT_EQ(strUt_searchAndReplace(r.text, r.search, r.replace), r.expected) << r.text;
}

TEST(StrUtils, ListsSplitIntoTheirNonEmptyEntries) {
  using V = std::vector<std::string_view>;
  // Empty pieces are dropped wherever they occur, so "::a::b:" gives just "a" and "b".
  EXPECT_EQ(strUt_splitList("", ':'), V{});
  EXPECT_EQ(strUt_splitList("a", ':'), V{"a"});
  EXPECT_EQ(strUt_splitList("a:bc:d=1", ':'), (V{"a", "bc", "d=1"}));
  EXPECT_EQ(strUt_splitList("::a::b:", ':'), (V{"a", "b"}));
}

namespace {

// A German-style numeric facet: "," as decimal point, "." grouping.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Digits are grouped in threes, so a stream using this locale writes 1920 as "1.920", which
  // looks like a fraction to other readers.
  std::string do_grouping() const override { return "\3"; }
};

// Runs the body under a German default QLocale and a comma-decimal global C++ locale.
class GermanLocale {
public:
  // Both previous locales are saved before either is changed.
  GermanLocale() : oldCpp_(std::locale()), oldQt_(QLocale()) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only the numeric facet differs from the classic locale, so no German system locale has to be
    // installed. The locale object owns the facet and deletes it.
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  }
  ~GermanLocale() {
    std::locale::global(oldCpp_);
    QLocale::setDefault(oldQt_);
  }

private:
  std::locale oldCpp_;
  QLocale oldQt_;
};

} // namespace

TEST(StrUtils, FloatToStringTable) {
  // The text is the shortest that reads back as the same float: 16/9 gives 1.7777778. Whole values
  // get ".0", but not those in exponent form, infinity or NaN.
  struct Row {
    float value;
    const char *text;
  } rows[] = {
      {1.0f, "1.0"},          {16.0f / 9.0f, "1.7777778"},
      {1.5f, "1.5"},          {0.1f, "0.1"},
      {1920.0f, "1920.0"},    {-0.5f, "-0.5"},
      {1e20f, "1e+20"},       {std::numeric_limits<float>::infinity(), "inf"},
      {std::nanf(""), "nan"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    // Destroyed at the end of each pass, which restores the locales.
    std::unique_ptr<GermanLocale> german;
    if (pass == 1)
      german = std::make_unique<GermanLocale>();
    for (const Row &r : rows)
      EXPECT_EQ(strUt_floatToString(r.value), r.text) << "pass " << pass;
  }
}

TEST(StrUtils, FloatTextReadsBackAsTheSameFloat) {
  for (float v : {1.0f / 3.0f, 2.35f, 1.618034f, 0.5625f, 123456.78f, 1e-7f}) {
    double back = 0;
    ASSERT_TRUE(strUt_parseDouble(strUt_floatToString(v), back)) << v;
    // The text is parsed as a double; narrowing it must give exactly the float that was written.
    EXPECT_EQ(static_cast<float>(back), v);
  }
}

TEST(StrUtils, ParseDoubleTable) {
  // Spaces around the number are accepted, spaces inside it are not. The comma is refused under
  // both locales.
  struct Row {
    const char *text;
    bool ok;
    double value;
  } rows[] = {
      {"1.5", true, 1.5},     {" 2 ", true, 2.0},       {"1e3", true, 1000.0}, {"+3", true, 3.0},
      {"-0.25", true, -0.25}, {"1920.0", true, 1920.0}, {"1,5", false, 0},     {"", false, 0},
      {"   ", false, 0},      {"1.5x", false, 0},       {"abc", false, 0},     {"+-1", false, 0},
      {"1 000", false, 0},
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<GermanLocale> german;
    if (pass == 1)
      german = std::make_unique<GermanLocale>();
    for (const Row &r : rows) {
      // A value that no row expects, so that a write by a failed parse shows.
      double v = -42;
      EXPECT_EQ(strUt_parseDouble(r.text, v), r.ok) << r.text << " pass " << pass;
      if (r.ok)
        EXPECT_EQ(v, r.value) << r.text;
      else
        EXPECT_EQ(v, -42) << "a failed parse leaves the output alone";
    }
  }
}

TEST(QVSearch, FindTable) {
  const std::vector<std::string> texts = {"Instagram Story Potrait", "9:16", "1080", "Größe"};
  // Each term has to match some text: "insta 1080" finds its terms in the first and third, while
  // "reel" is found nowhere and fails the whole search.
  struct Row {
    const char *search;
    bool found;
  } rows[] = {
      {"", true},
      {"   ", true},
      {"story", true},
      {"INSTAGRAM", true},
      {"insta 1080", true},         // terms may match different texts
      {"  story\tpotrait ", true},  // any whitespace separates terms
      {"instagram portrait", true}, // one letter from the stored spelling
      {"POTRIAT", true},            // two letters swapped
      {"potraits", true},           // one added
      {"portraits", true},          // one from the right spelling of "Potrait"
      {"portrays", false},          // two edits away
      {"1090", false},              // short terms match as typed only
      {"9:16 reel", false},
      {"GRÖßE", true},
  };
  for (const Row &r : rows)
    EXPECT_EQ(QVSearch::find(r.search, texts), r.found) << "'" << r.search << "'";
  // With no terms nothing can fail to match, so even an empty list counts as found.
  EXPECT_TRUE(QVSearch::find("", {}));
  EXPECT_FALSE(QVSearch::find("x", {}));
}

TEST(QVId, UniqueAndShaped) {
  const std::string first = QVId::newId("QVTargetSize", "custom", true);
  EXPECT_EQ(first.rfind("QVTargetSize.custom.", 0), 0u) << first;
  // Empty parts leave no separating dots behind.
  EXPECT_EQ(QVId::newId("", "", false).find('.'), std::string::npos);

  std::set<std::string> ids;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Identifiers are collected per thread and merged under the lock afterwards, so the lock
      // does not serialise their creation.
      std::vector<std::string> mine;
      for (int i = 0; i < 2000; ++i)
        mine.push_back(QVId::newId("p", "", i % 2 == 0));
      std::lock_guard<std::mutex> lock(m);
      ids.insert(mine.begin(), mine.end());
    });
  for (auto &t : threads)
    t.join();
  // 4 threads times 2000; a single duplicate would make the set smaller.
  EXPECT_EQ(ids.size(), 8000u);
}

TEST(ListUtils, FirstAndIndex) {
  const std::vector<int> v = {4, 7, 10, 7};
  const auto isSeven = [](int x) { return x == 7; };
  const auto isNine = [](int x) { return x == 9; };
  // 7, 10 and the second 7 all exceed 5; the first in order is returned.
  EXPECT_EQ(getFirst(v, [](int x) { return x > 5; }), std::optional<int>(7));
  EXPECT_EQ(getIndex(v, isSeven), std::optional<std::size_t>(1));
  EXPECT_EQ(getFirst(v, isNine), std::nullopt);
  EXPECT_EQ(getIndex(v, isNine), std::nullopt);
  EXPECT_EQ(getIndex(std::vector<int>{}, isSeven), std::nullopt);
}

/*
 * Tests version parsing, ordering and the newer-than question with tables of cases. Parsing is
 * tried with texts that must be accepted, compared field by field, and with texts that must be
 * refused for a stated reason. The ordering tests then build their versions through v(), which
 * records a failure naming any literal that does not parse, so a typing mistake in a table is not
 * mistaken for a fault in the comparison.
 */
#include "framework/updater/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimra::updater {
namespace {

TEST(Semver, ParsesWellFormedVersions) {
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    // Pre-release identifiers are expected as text even when they are numbers, so "1.0.0-alpha.1"
    // gives {"alpha", "1"}. Build metadata stays one unsplit string, dots included.
    std::vector<std::string> pre;
    const char* build;
  };
  const Case cases[] = {
      {"0.1.0", 0, 1, 0, {}, ""},
      {"10.20.30", 10, 20, 30, {}, ""},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, ""},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, ""},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, ""},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, ""},
      {"1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, "21AF26D3----117B344092BD"},
      {"1.2.3-rc.1+build.001", 1, 2, 3, {"rc", "1"}, "build.001"},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, ""},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    // This must be an ASSERT: the lines below dereference v, which holds a version only when
    // parsing succeeded.
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->prerelease, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // Formatting must give back the exact input, so nothing may be normalised on the way, such as
    // the zeros in "build.001".
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(Semver, RefusesMalformedVersions) {
  struct Case {
    const char* text;
    const char* why;
  };
  // The last row is 2^64, one more than the largest major version the test above accepts, so it
  // must be refused and not wrap round to 0.
  const Case cases[] = {
      {"", "it is empty"},
      {"1", "MAJOR.MINOR.PATCH"},
      {"1.2", "MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "MAJOR.MINOR.PATCH"},
      {"v1.2.3", "major version is not a number"},
      {" 1.2.3", "major version is not a number"},
      {"1.2.3 ", "patch version is not a number"},
      {"01.1.1", "leading zero"},
      {"1.01.1", "leading zero"},
      {"1.1.01", "leading zero"},
      {"1..1", "minor version is not a number"},
      {"-1.0.0", "MAJOR.MINOR.PATCH"},
      {"1.0.0-", "empty identifier"},
      {"1.0.0-alpha..1", "empty identifier"},
      {"1.0.0-01", "leading zero"},
      {"1.0.0-alpha_beta", "letters, digits and hyphens"},
      {"1.0.0+", "empty identifier"},
      {"1.0.0+a+b", "letters, digits and hyphens"},
      {"1.0.0-é", "letters, digits and hyphens"},
      {"18446744073709551616.0.0", "too large"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    // Only a fragment is searched for, because the full message also holds the common phrase
    // checked on the next line.
    EXPECT_NE(v.error().find(c.why), std::string::npos) << c.text << ": " << v.error();
    EXPECT_NE(v.error().find("is not a semantic version"), std::string::npos) << v.error();
  }
}

Version v(const char* text) {
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
  // failure the caller goes on with a default Version.
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Version{};
}

TEST(Semver, OrdersByPrecedence) {
  // Each is lower than every one after it (the standard's own example list, and more).
  const char* ascending[] = {
      "0.0.1",
      "0.1.0",
      "0.1.1",
      "0.9.0",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-1",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1-alpha",
      "1.0.1",
      "1.1.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  // Comparing each of the 23 entries with all 23 gives 529 pairs, which covers both directions and
  // equality with itself, not just neighbours.
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const auto order = compare_versions(v(ascending[i]), v(ascending[j]));
      // The expected result comes from the positions alone. A new entry must therefore go in at
      // its exact rank, and two versions of equal precedence, such as ones differing only in build
      // metadata, cannot both be listed.
      const auto expected = i < j   ? std::strong_ordering::less
                            : i > j ? std::strong_ordering::greater
                                    : std::strong_ordering::equal;
      EXPECT_EQ(order, expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Semver, NewerOnlyWhenHigherInPrecedence) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.0", true},
      {"0.1.0", "0.1.0", false},
      {"0.1.0", "0.2.0", false},
      {"0.1.0+build.7", "0.1.0", false},  // build metadata is no newer release
      {"0.1.0", "0.1.0+build.7", false},
      {"0.1.0-rc.1", "0.1.0", false},  // a pre-release of the running version is older
      {"0.1.0", "0.1.0-rc.1", true},
      {"0.1.0-rc.2", "0.1.0-rc.1", true},
      {"0.1.0-rc.10", "0.1.0-rc.9", true},  // numerically, not as text
      {"0.1.1-alpha", "0.1.0", true},
      {"0.1.0-alpha.1", "0.1.0-alpha", true},  // more identifiers rank higher when the rest is equal
  };
  for (const auto& c : cases) {
    // The offered version goes first and the running one second; swapped, the first row would turn
    // false.
    EXPECT_EQ(is_newer(v(c.offered), v(c.running)), c.newer) << c.offered << " over " << c.running;
  }
}

}  // namespace
}  // namespace nimra::updater

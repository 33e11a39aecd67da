#pragma once

// Semantic versions (semver.org 2.0.0) as the release manifest and the package carry them:
// MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional build metadata after "+".
// Precedence follows the standard: numbers compare numerically, a pre-release sorts before its
// release, pre-release identifiers compare one by one (numeric ones numerically and below
// alphanumeric ones, a shorter list first when all else is equal), and build metadata is ignored.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nimra::updater {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // identifiers between "-" and "+"
  std::string build;                    // after "+", kept only for display

  std::string text() const;
};

// Strict: no leading "v", no blanks, no leading zeros in numbers, no empty identifiers.
Result<Version> parse_version(std::string_view text);

// Precedence; build metadata plays no part, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline bool is_newer(const Version& offered, const Version& running) {
  return compare_versions(offered, running) == std::strong_ordering::greater;
}

}  // namespace nimra::updater

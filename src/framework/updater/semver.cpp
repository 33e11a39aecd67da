/*
 * Turns version text into a Version and orders two of them by precedence. parse_version takes the
 * text apart from the right, first the build metadata, then the pre-release, then the three
 * numbers, and the helpers' messages name the piece that failed. compare_versions relies on what
 * the parser enforces, above all that numeric identifiers have no leading zeros.
 */
#include "framework/updater/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace nimra::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

Result<uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return error(fmt::format("the {} version is not a number", what));
  if (part.size() > 1 && part[0] == '0') return error(fmt::format("the {} version has a leading zero", what));
  uint64_t value = 0;
  for (char c : part) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. At value
    // 1844674407370955161 a next digit of 5 still fits, giving the largest uint64_t, while 6 is
    // refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return error(fmt::format("the {} version is too large", what));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules, std::string_view what) {
  std::vector<std::string> out;
  for (std::string_view id : split(text, '.')) {
    if (id.empty()) return error(fmt::format("the {} has an empty identifier", what));
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      return error(fmt::format("the {} may hold only letters, digits and hyphens", what));
    }
    // Applies to pre-releases only: "rc.01" is refused there, while "0" and "01a" pass, and build
    // metadata may hold "01".
    if (numeric_rules && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return error(fmt::format("the {} has a number with a leading zero", what));
    }
    out.emplace_back(id);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  // The digits are compared as text and never converted, so a number of any length works without
  // overflow: "9" sorts before "10" by length, "10" before "11" by characters.
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

// Rebuilds the form parse_version reads: pre-release {"rc", "1"} and build "5" on 1.2.0 give
// "1.2.0-rc.1+5".
std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (size_t i = 0; i < prerelease.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += prerelease[i];
  }
  if (!build.empty()) out += '+' + build;
  return out;
}

Result<Version> parse_version(std::string_view text) {
  auto fail = [&](const std::string& why) -> Result<Version> {
    return error(fmt::format("\"{}\" is not a semantic version: {}", text, why));
  };
  if (text.empty()) return fail("it is empty");
  Version v;
  std::string_view rest = text;
  // The "+" has to be cut off before looking for "-", because build metadata may contain hyphens:
  // "1.0.0+a-b" has no pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false, "build metadata");
    if (!build) return fail(build.error());
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre) return fail(pre.error());
    v.prerelease = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return fail("it needs MAJOR.MINOR.PATCH");
  const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks every pre-release of the same numbers.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // At least one list is empty here, so equal sizes mean that both are.
    return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
           : a.prerelease.empty()                     ? std::strong_ordering::greater
                                                      : std::strong_ordering::less;
  }
  const size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  // The first difference decides; if there is none, the shorter list sorts first, as "rc" does
  // before "rc.1".
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace nimra::updater

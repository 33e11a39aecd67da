/*
 * Reads the JSON release manifest into a ReleaseManifest and checks its fields on the way.
 * parse_manifest takes the version, notes and date first and then each platform's url and
 * signature, and stops at the first problem with an error that names the place. The date and url
 * checks are plain text scans that keep no state. Signatures are only decoded from base64 here,
 * not verified.
 */
#include "framework/updater/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "framework/updater/minisign.h"

namespace nimra::updater {
namespace {

using nlohmann::json;

// The length test comes first, so callers may ask about positions past the end of a short string
// and get false.
bool digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Call it only on a range that digits() has accepted. The callers read at most four digits, so the
// int cannot overflow.
int number(std::string_view s, size_t at, size_t count) {
  int v = 0;
  for (size_t i = at; i < at + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// 2000 is a leap year, 1900 is not.
bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// An absent field and a null one count the same. When optional, both give "", so a caller cannot
// tell them from an empty string. A required field may still be empty; the caller's own check has
// to judge that.
Result<std::string> string_field(const json& obj, const char* key, bool required, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) return error(fmt::format("{} has no \"{}\"", where, key));
    return std::string();
  }
  if (!it->is_string()) return error(fmt::format("\"{}\" of {} is not a string", key, where));
  return it->get<std::string>();
}

}  // namespace

// Fixed when compiled, so it names the build and not the machine: a 32-bit x86 build on a 64-bit
// system still answers linux-i686.
std::string_view current_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// The fields sit at fixed positions up to the seconds. The shortest valid form,
// "2024-02-29T12:00:00Z", has 20 characters, and once that length is assured the direct indexing
// up to position 18 stays in range.
bool is_rfc3339(std::string_view s) {
  // full-date "T" partial-time time-offset
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) {
    return false;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const int month_days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  // Second 60 allows for a leap second and is accepted in any minute. For February 2023 month_days
  // is 28, so the 29th fails here.
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return false;
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  // A numeric offset is exactly six characters, such as "+02:00", and must end the string.
  if (at + 6 != s.size() || !digits(s, at + 1, 2) || s[at + 3] != ':' || !digits(s, at + 4, 2)) return false;
  return number(s, at + 1, 2) <= 23 && number(s, at + 4, 2) <= 59;
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  const size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  if (authority.empty() || authority.front() == ':' || authority.front() == '@') return false;
  for (char c : url) {
    // Without the cast, bytes above 0x7f would be negative where char is signed, and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
  // With exceptions off, bad input gives a discarded value, which has to be tested before anything
  // else.
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return error("the release manifest is not valid JSON");
  if (!doc.is_object()) return error("the release manifest is not a JSON object");

  ReleaseManifest manifest;
  auto version = string_field(doc, "version", true, "the release manifest");
  if (!version) return error(version.error());
  auto parsed = parse_version(*version);
  // The parser's error text is worded to continue this sentence.
  if (!parsed) return error(fmt::format("the release manifest's version {}", parsed.error()));
  manifest.version = std::move(*parsed);

  auto notes = string_field(doc, "notes", false, "the release manifest");
  if (!notes) return error(notes.error());
  manifest.notes = std::move(*notes);

  auto date = string_field(doc, "pub_date", false, "the release manifest");
  if (!date) return error(date.error());
  if (!date->empty()) {
    if (!is_rfc3339(*date))
      return error(fmt::format("the release manifest's pub_date \"{}\" is not an RFC 3339 date", *date));
    manifest.pub_date = std::move(*date);
  }

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return error("the release manifest has no \"platforms\" object");
  }
  // One bad entry refuses the whole manifest, even if it is for another platform. An empty object
  // passes and adds nothing.
  for (const auto& [target, entry] : platforms->items()) {
    const std::string where = fmt::format("the release manifest's platform {}", target);
    if (!entry.is_object()) return error(fmt::format("{} is not an object", where));
    auto url = string_field(entry, "url", true, where);
    if (!url) return error(url.error());
    if (!is_https_url(*url)) return error(fmt::format("{} has a url that is not https", where));
    auto signature = string_field(entry, "signature", false, where);
    if (!signature) return error(signature.error());
    // The signature stays empty when the manifest has none, so whoever uses the release must check
    // for that.
    PlatformRelease release{std::move(*url), {}};
    if (!signature->empty()) {
      auto decoded = decode_base64(*signature);
      if (!decoded) return error(fmt::format("{} has a signature that is not base64", where));
      release.signature = std::move(*decoded);
    }
    manifest.platforms.emplace(target, std::move(release));
  }
  return manifest;
}

}  // namespace nimra::updater

#include "framework/updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace nimra::updater {
namespace {

// base64 of a (syntactically irrelevant) signature file text.
constexpr const char* kSig = "dW50cnVzdGVkIGNvbW1lbnQ6IHg=";  // "untrusted comment: x"

TEST(Manifest, ReadsAFullManifest) {
  auto m = parse_manifest(R"({
    "version": "0.2.0-rc.1",
    "notes": "Faster start\nand a new dot",
    "pub_date": "2025-03-01T12:00:00Z",
    "platforms": {
      "linux-x86_64": {"url": "https://example.test/nimra-0.2.0.tar.gz", "signature": "dW50cnVzdGVkIGNvbW1lbnQ6IHg="},
      "windows-x86_64": {"url": "https://example.test/nimra-0.2.0.msi", "signature": ""}
    }
  })");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.text(), "0.2.0-rc.1");
  EXPECT_EQ(m->notes, "Faster start\nand a new dot");
  EXPECT_EQ(m->pub_date, "2025-03-01T12:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.test/nimra-0.2.0.tar.gz");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "untrusted comment: x");
  EXPECT_EQ(m->platforms.at("windows-x86_64").signature, "");
}

TEST(Manifest, NotesDateAndSignatureMayBeAbsent) {
  auto m = parse_manifest(R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/p"}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->notes, "");
  EXPECT_FALSE(m->pub_date.has_value());
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "");
  auto nulls = parse_manifest(
      R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": null}}})");
  EXPECT_TRUE(nulls.ok()) << nulls.error();
}

TEST(Manifest, RefusesMalformedManifests) {
  struct Case {
    std::string text;
    const char* why;
  };
  const std::string ok_platforms =
      std::string(R"("platforms": {"linux-x86_64": {"url": "https://h/p", "signature": ")") + kSig + R"("}})";
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{", "not valid JSON"},
      {R"({"version": "1.0.0",})", "not valid JSON"},
      {"[]", "not a JSON object"},
      {R"("1.0.0")", "not a JSON object"},
      {"{" + ok_platforms + "}", "has no \"version\""},
      {R"({"version": 2, )" + ok_platforms + "}", "\"version\" of the release manifest is not a string"},
      {R"({"version": "v1.0.0", )" + ok_platforms + "}", "version \"v1.0.0\" is not a semantic version"},
      {R"({"version": "1.0", )" + ok_platforms + "}", "is not a semantic version"},
      {R"({"version": "1.0.0", "notes": ["a"], )" + ok_platforms + "}",
       "\"notes\" of the release manifest is not a string"},
      {R"({"version": "1.0.0", "pub_date": "yesterday", )" + ok_platforms + "}",
       "pub_date \"yesterday\" is not an RFC 3339 date"},
      {R"({"version": "1.0.0", "pub_date": "2025-02-30T00:00:00Z", )" + ok_platforms + "}", "not an RFC 3339 date"},
      {R"({"version": "1.0.0"})", "no \"platforms\" object"},
      {R"({"version": "1.0.0", "platforms": []})", "no \"platforms\" object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://h/p"}})",
       "platform linux-x86_64 is not an object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {}}})", "platform linux-x86_64 has no \"url\""},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "http://h/p"}}})", "url that is not https"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd"}}})",
       "url that is not https"},
      {R"({"version": "1.0.0", "platforms": {"other": {"url": "ftp://h/p"}}})",
       "platform other has a url that is not https"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": 5}}})",
       "\"signature\" of"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": "not base64!"}}})",
       "signature that is not base64"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_NE(m.error().find(c.why), std::string::npos) << c.text << "\n -> " << m.error();
  }
}

TEST(Manifest, ChecksRfc3339Dates) {
  for (const char* good :
       {"2025-03-01T12:00:00Z", "2025-03-01t12:00:00z", "2025-03-01 12:00:00Z", "2025-03-01T12:00:00.123456Z",
        "2025-03-01T12:00:00+01:00", "2025-03-01T23:59:60-08:30", "2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  for (const char* bad :
       {"", "2025-03-01", "2025-03-01T12:00Z", "2025-03-01T12:00:00", "2025-3-01T12:00:00Z", "2025-13-01T12:00:00Z",
        "2025-00-01T12:00:00Z", "2025-04-31T12:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
        "2025-03-01T24:00:00Z", "2025-03-01T12:60:00Z", "2025-03-01T12:00:61Z", "2025-03-01T12:00:00.Z",
        "2025-03-01T12:00:00+0100", "2025-03-01T12:00:00+24:00", "2025-03-01T12:00:00Zjunk", "2025-03-01X12:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

TEST(Manifest, AcceptsOnlyHttpsUrlsWithAHost) {
  for (const char* good : {"https://example.test/x.tar.gz", "HTTPS://example.test/x", "https://example.test",
                           "https://127.0.0.1:8443/a?b=c", "https://user@host/x"}) {
    EXPECT_TRUE(is_https_url(good)) << good;
  }
  for (const char* bad :
       {"", "https://", "https:///path", "http://example.test/x", "file:///etc/passwd", "example.test/x",
        "//example.test/x", "https://exa mple.test/x", "https://:443/x", "https://h/x\n"}) {
    EXPECT_FALSE(is_https_url(bad)) << bad;
  }
}

TEST(Manifest, KnowsThisBuildsTarget) {
#if defined(__x86_64__)
  EXPECT_EQ(current_target(), "linux-x86_64");
#else
  EXPECT_TRUE(current_target().starts_with("linux-"));
#endif
}

}  // namespace
}  // namespace nimra::updater

/*
 * Follows embedded assets from the table to an answer for the page. find_asset looks up a path,
 * unpack_asset undoes the brotli packing and checks the result against the recorded size, and
 * resolve_asset_request joins the two and turns the outcome into a status, type and body. The
 * tests build small tables whose streams are packed on the spot.
 */
#include "framework/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimra::fw {
namespace {

std::vector<unsigned char> brotli(const std::string& text) {
  // size goes in as the room available and comes back as the bytes written, hence the resize after
  // the call.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetStore, FindsOnlyExactPathsInTheSortedTable) {
  // Rows must stay sorted by path, as the lookup counts on it.
  const std::vector<EmbeddedAsset> table = {
      {"/assets/a.js", "text/javascript", {}, 0},
      {"/assets/b.css", "text/css", {}, 0},
      {"/index.html", "text/html", {}, 0},
  };
  // The result points into the table itself, so it is valid only as long as the table is.
  EXPECT_EQ(find_asset(table, "/index.html"), &table[2]);
  EXPECT_EQ(find_asset(table, "/assets/a.js"), &table[0]);
  for (const char* missing :
       {"", "/", "/index.htm", "/index.html/", "/assets", "/assets/a.js?x", "index.html", "/../index.html", "/zzz"}) {
    EXPECT_EQ(find_asset(table, missing), nullptr) << missing;
  }
}

TEST(AssetStore, UnpacksToTheRecordedBytes) {
  const std::string text(5000, 'x');
  const auto packed = brotli(text + "<html>");
  // The recorded size is that of the unpacked text: 5000 plus the 6 characters of "<html>".
  const EmbeddedAsset asset{"/index.html", "text/html", packed, text.size() + 6};
  auto out = unpack_asset(asset);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, text + "<html>");
}

TEST(AssetStore, RefusesATruncatedOrMisrecordedStream) {
  const auto packed = brotli("hello, nimra");
  // The stream is intact and unpacks to 12 bytes, but 5 are recorded.
  const EmbeddedAsset wrong_size{"/a", "text/plain", packed, 5};
  EXPECT_FALSE(unpack_asset(wrong_size).ok());
  // Here the size is right and only the stream is cut in half; the error names the asset's path.
  const EmbeddedAsset truncated{"/a", "text/plain", std::span(packed).first(packed.size() / 2), 12};
  auto out = unpack_asset(truncated);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "corrupt embedded asset /a");
}

TEST(AssetStore, TheSchemeAnswersOurHostsAssetsAnd404ForEverythingElse) {
  const auto page = brotli("<!doctype html>");
  const auto broken = brotli("body{}");
  const std::vector<EmbeddedAsset> table = {
      {"/assets/broken.css", "text/css; charset=utf-8", std::span(broken).first(3), 6},
      {"/index.html", "text/html; charset=utf-8", page, 15},
  };
  auto ok = resolve_asset_request(table, "localhost", "/index.html");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.mime, "text/html; charset=utf-8");
  EXPECT_EQ(ok.body, "<!doctype html>");
  struct Miss {
    const char* host;
    const char* path;
  };
  // Nothing is mapped or guessed: "/" does not lead to index.html, and a host that merely begins
  // like ours gets the same 404.
  for (const auto& m :
       {Miss{"localhost", "/"}, Miss{"localhost", "/nothing.js"}, Miss{"localhost", "/index.html/"},
        Miss{"example.com", "/index.html"}, Miss{"", "/index.html"}, Miss{"LOCALHOST.evil", "/index.html"}}) {
    auto miss = resolve_asset_request(table, m.host, m.path);
    EXPECT_EQ(miss.status, 404) << m.host << m.path;
    EXPECT_EQ(miss.body, "not found");
  }
  // The path is found but its 3 remaining bytes do not unpack, which is a fault on our side and so
  // 500, not 404.
  EXPECT_EQ(resolve_asset_request(table, "localhost", "/assets/broken.css").status, 500);
}

}  // namespace
}  // namespace nimra::fw

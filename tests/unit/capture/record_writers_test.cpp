/*
 * Pins the JSON that the capture record writers produce. Most tests compare the output with
 * literal text, so key order, missing whitespace and number format are all part of what is
 * checked, not only the parsed meaning. One test goes through a real JSON parser instead, because
 * its subject is whether hostile text still gives valid output. The last two cover the step before
 * writing: turning platform monitors into records, and wrapping a capture result or passing its
 * error on.
 */
#include "capture/record_writers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimra::capture {
namespace {

TEST(RecordWriters, RegionWritesAllFiveKeysInOrder) {
  EXPECT_EQ(write_region({-5, 7, 300, 200, 0}), R"({"x":-5,"y":7,"width":300,"height":200,"monitor":0})");
  // The extremes of each field's type. The monitor index must come out as a full 64-bit integer: a
  // double is exact only up to 2^53 and would change the last digits.
  EXPECT_EQ(write_region({INT32_MIN, INT32_MAX, UINT32_MAX, 0, UINT64_MAX}),
            R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"monitor":18446744073709551615})");
}

TEST(RecordWriters, SelectionPayloadIsCompactWithImageFirstAndErrorLast) {
  SelectionPayload p;
  p.image = "iVBORw0KGgo=";
  p.region = {10, 20, 640, 480, 0};
  p.application = "XTerm";
  p.window_title = "vim \"notes\" \\ tab\there";
  EXPECT_EQ(write_selection_payload(p),
            R"({"image":"iVBORw0KGgo=","region":{"x":10,"y":20,"width":640,"height":480,"monitor":0},)"
            R"("application":"XTerm","window_title":"vim \"notes\" \\ tab\there","error":""})");

  SelectionPayload failed;
  failed.error = "could not list windows: no X server";
  EXPECT_EQ(write_selection_payload(failed),
            R"({"image":"","region":{"x":0,"y":0,"width":0,"height":0,"monitor":0},)"
            R"("application":"","window_title":"","error":"could not list windows: no X server"})");
}

TEST(RecordWriters, TextsAlwaysMakeValidJson) {
  SelectionPayload p;
  // Each broken byte becomes one U+FFFD of its own: ff and the c3 without its continuation give
  // two, and the encoded surrogate ed a0 80 gives three. The valid two-, three- and four-byte
  // characters before them stay as they are.
  p.window_title =
      std::string("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 ") + "bad:\xff\xc3(" + '\x01' + "\xed\xa0\x80";
  // The explicit length 6 keeps the NUL and the two letters after it; built from the bare literal,
  // the string would end at "nul".
  p.application = std::string("nul\0in", 6);
  const std::string text = write_selection_payload(p);
  const auto parsed = nlohmann::json::parse(text);  // throws on invalid JSON or UTF-8
  EXPECT_EQ(parsed["window_title"].get<std::string>(),
            "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 "
            "bad:\xef\xbf\xbd\xef\xbf\xbd(\x01\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(parsed["application"].get<std::string>(), std::string("nul\0in", 6));
  EXPECT_NE(text.find("\\u0000"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(RecordWriters, MonitorInfoAndDescribeMonitors) {
  // The second entry has no name and gets "display"; the third has width -1, which becomes 0
  // instead of wrapping to a huge unsigned number.
  const std::vector<Monitor> monitors = {
      {"NIMRA-0", 0, 0, 1920, 1080, false}, {"", 1920, -40, 1280, 1024, true}, {"broken", 5, 5, -1, 0, false}};
  const auto infos = describe_monitors(monitors);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0], (MonitorInfo{0, "NIMRA-0", 0, 0, 1920, 1080, true}));
  // The platform's own primary flag does not count: only the first entry is primary.
  EXPECT_EQ(infos[1], (MonitorInfo{1, "display", 1920, -40, 1280, 1024, false}));
  EXPECT_EQ(infos[2], (MonitorInfo{2, "broken", 5, 5, 0, 0, false}));
  EXPECT_EQ(write_monitor_infos(infos),
            R"([{"index":0,"name":"NIMRA-0","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
            R"({"index":1,"name":"display","x":1920,"y":-40,"width":1280,"height":1024,"primary":false},)"
            R"({"index":2,"name":"broken","x":5,"y":5,"width":0,"height":0,"primary":false}])");
  EXPECT_EQ(write_monitor_infos({}), "[]");
}

TEST(RecordWriters, CaptureRegionAnswerEchoesTheRequestedSize) {
  auto whole = respond_capture_region(std::string("QUJD"), Region{100, 100, 0, 0, 0});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, R"({"image":"QUJD","width":0,"height":0})");
  // Width and height are copied from the request and not read from the picture: "QUJD" is just the
  // three bytes ABC, yet 300 by 200 is answered.
  auto cut = respond_capture_region(std::string("QUJD"), Region{1800, 100, 300, 200, 0});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*cut, R"({"image":"QUJD","width":300,"height":200})");
  auto failed = respond_capture_region(Result<std::string>(error("no monitors available")), Region{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no monitors available");
}

}  // namespace
}  // namespace nimra::capture

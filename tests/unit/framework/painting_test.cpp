#include "framework/painting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nimra::fw {
namespace {

namespace fs = std::filesystem;

TEST(Painting, ARenderNodeThatOpensIsAGpu) {
  char tmpl[] = "/tmp/nimra-dri-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // files made in the folder
    bool gpu;
  };
  const Case cases[] = {
      {"no folder", {}, false},
      {"only a primary node", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a render node in a folder of its own", {"by-path/renderD128"}, false},
  };
  for (const Case& c : cases) {
    const fs::path dri = root / c.name;
    for (const std::string& node : c.nodes) {
      fs::create_directories((dri / node).parent_path());
      std::ofstream(dri / node) << "";
    }
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.name;
  }
  // A render node that is not a file this process can open (a folder by that name).
  fs::create_directories(root / "broken" / "renderD129");
  EXPECT_FALSE(has_render_node(root / "broken"));
  fs::remove_all(root);
}

TEST(Painting, TheUsersOwnChoiceStands) {
  // This machine's answer aside, a value already set is never changed.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_page_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  choose_page_painting();
  const char* chosen = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  if (has_render_node("/dev/dri")) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, "1");
  }
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace nimra::fw

/*
 * Checks which executable a restart launches and which arguments it passes on, with stub
 * predicates in place of the lookup for a replacement file.
 */
#include "framework/relaunch.h"

#include <gtest/gtest.h>

namespace nimra::fw {
namespace {

bool always(const std::string&) {
  return true;
}
bool never(const std::string&) {
  return false;
}

// Linux adds " (deleted)" to the running executable's link once its file is unlinked. The stripped
// path is used only if absolute and accepted by the predicate.
TEST(Relaunch, StartsTheReplacedExecutableNotTheDeletedOldOne) {
  EXPECT_EQ(relaunch_target("/opt/nimra/nimra", always), "/proc/self/exe");
  EXPECT_EQ(relaunch_target("/opt/nimra/nimra (deleted)", always), "/opt/nimra/nimra");
  // Deleted and not replaced: the old image is all there is.
  EXPECT_EQ(relaunch_target("/opt/nimra/nimra (deleted)", never), "/proc/self/exe");
  EXPECT_EQ(relaunch_target("", always), "/proc/self/exe");
  EXPECT_EQ(relaunch_target("relative (deleted)", always), "/proc/self/exe");
}

TEST(Relaunch, OwnArgumentsAreThisProcesssCommandLine) {
  const auto args = own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("test_framework_relaunch"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace nimra::fw

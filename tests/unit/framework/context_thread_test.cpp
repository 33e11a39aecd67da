/*
 * Checks that the context is created on a thread of its own and that each way this can go wrong is
 * told apart. create_context_on_thread runs the given function there and returns an outcome with
 * either the context or a failure kind and a message. The functions passed in stand for a good
 * build, one that throws, one that returns an error, and one that never gets to run.
 */
#include "framework/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace nimra::fw {
namespace {

TEST(ContextThread, RunsOnItsOwnThreadWithTheLargeStack) {
  size_t stack = 0;
  char name[32] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  auto outcome = create_context_on_thread([&]() -> Result<Context> {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the stack measured is the one really in
    // place, not the one requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof(name));
    other_thread = !pthread_equal(caller, pthread_self());
    Context ctx;
    ctx.identifier = "made";
    return ctx;
  });
  ASSERT_EQ(outcome.failure, ContextFailure::None) << outcome.message;
  ASSERT_TRUE(outcome.context.has_value());
  EXPECT_EQ(outcome.context->identifier, "made");
  EXPECT_TRUE(other_thread);
  // At least, not exactly: the system may round the size up. The next line pins the constant to 8
  // MiB, 8 * 1024 * 1024.
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_EQ(kContextThreadStack, 8388608u);
  EXPECT_STREQ(name, "gen-context");
}

TEST(ContextThread, APanicAndAnInvalidContextAreReportedWithTheirCause) {
  auto panicked = create_context_on_thread([]() -> Result<Context> { throw std::runtime_error("out of memory"); });
  EXPECT_EQ(panicked.failure, ContextFailure::Panicked);
  EXPECT_EQ(panicked.message, "the generated context panicked during its creation: out of memory");
  EXPECT_FALSE(panicked.context.has_value());

  // A thrown int carries no text, so the message ends without a cause, but the exception must
  // still be caught on that thread.
  auto odd = create_context_on_thread([]() -> Result<Context> { throw 7; });
  EXPECT_EQ(odd.failure, ContextFailure::Panicked);
  EXPECT_EQ(odd.message, "the generated context panicked during its creation");

  auto invalid = create_context_on_thread([]() -> Result<Context> { return error("invalid version: \"x\""); });
  EXPECT_EQ(invalid.failure, ContextFailure::Invalid);
  // The wording matches that of a throw; only the failure kind tells the two apart.
  EXPECT_EQ(invalid.message, "the generated context panicked during its creation: invalid version: \"x\"");
}

TEST(ContextThread, AThreadThatCannotStartIsReported) {
  bool ran = false;
  // No machine maps a stack this large: pthread_create refuses.
  auto outcome = create_context_on_thread(
      [&]() -> Result<Context> {
        ran = true;
        return Context{};
      },
      size_t{1} << 62);
  EXPECT_EQ(outcome.failure, ContextFailure::ThreadNotStarted);
  EXPECT_TRUE(outcome.message.starts_with("unable to create thread with 8MiB stack: ")) << outcome.message;
  // Something must follow the fixed part, but the system's own words for the cause are not
  // compared.
  EXPECT_GT(outcome.message.size(), std::string("unable to create thread with 8MiB stack: ").size());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace nimra::fw

#pragma once

// Creates the compiled-in context on a thread of its own with an 8 MiB stack and hands the
// result back to the main thread, which waits for it. Nothing else runs meanwhile.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "framework/context.h"

namespace nimra::fw {

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;  // 8 MiB

// What went wrong, so the caller can print its line and stop with status 101.
enum class ContextFailure { None, ThreadNotStarted, Panicked, Invalid };

struct ContextOutcome {
  ContextFailure failure = ContextFailure::None;
  std::string message;  // the whole line to print (without "nimra: ")
  std::optional<Context> context;
};

// Runs `create` on a new thread named "gen-context" with `stack_size` bytes of stack and
// waits for it. An exception in `create` is a panic; an error result (a malformed value in
// the configuration) is reported the same way, with its cause.
ContextOutcome create_context_on_thread(const std::function<Result<Context>()>& create,
                                        size_t stack_size = kContextThreadStack);

}  // namespace nimra::fw

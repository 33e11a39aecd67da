/*
 * Runs a context-creating function on a thread with a chosen stack size and turns each way it can
 * end (a value, an error, an exception, no thread at all) into a ContextOutcome.
 */
#include "framework/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace nimra::fw {
namespace {

struct Job {
  const std::function<Result<Context>()>* create;
  ContextOutcome outcome;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  // An exception leaving a thread's start function would end the process, so both handlers turn it
  // into an outcome instead.
  try {
    auto result = (*job->create)();
    if (result) {
      job->outcome.context = std::move(*result);
    } else {
      job->outcome.failure = ContextFailure::Invalid;
      job->outcome.message = "the generated context panicked during its creation: " + result.error();
    }
  } catch (const std::exception& e) {
    job->outcome.failure = ContextFailure::Panicked;
    job->outcome.message = std::string("the generated context panicked during its creation: ") + e.what();
  } catch (...) {
    job->outcome.failure = ContextFailure::Panicked;
    job->outcome.message = "the generated context panicked during its creation";
  }
  return nullptr;
}

}  // namespace

ContextOutcome create_context_on_thread(const std::function<Result<Context>()>& create, size_t stack_size) {
  Job job{&create, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ContextOutcome failed;
    failed.failure = ContextFailure::ThreadNotStarted;
    failed.message = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    return failed;
  }
  // `job` lives in this stack frame, so the thread must have ended before the function returns;
  // the join also makes its writes to the outcome visible here.
  pthread_join(thread, nullptr);
  return std::move(job.outcome);
}

}  // namespace nimra::fw

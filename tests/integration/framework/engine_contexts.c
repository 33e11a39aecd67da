// Preloaded into the shell by the bridge tests: watches which JavaScript context the engine
// reads the shell's script-message answers in.
//
// The engine makes values it hands the shell (script messages, script results) in one context
// of its own, lets it go once it has been idle for a while and makes a new one when it next
// needs one. An answer value the shell makes must belong to the context the engine reads it
// in: each context made this way is an engine instance of its own, and one must never be
// handed another's values. This library notes every context the engine makes and, for each
// answer value, whether it belongs to the context the engine was using when it read it; a
// value that does not is reported on standard error for the test to find.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef void* (*CreateContext)(void* global_class);
typedef void (*ReturnValue)(void* reply, void* value);
typedef void* (*ContextOfValue)(void* value);
typedef void* (*GlobalContextOf)(void* context);

// The shell only: the engine's own processes (sandboxed, where this library's folder may not
// be there) start without it.
__attribute__((constructor)) static void only_this_process(void) {
  unsetenv("LD_PRELOAD");
}

static void* engine_context;  // the one the engine made last (main thread only)
static unsigned long answers_checked;

void* JSGlobalContextCreate(void* global_class) {
  static CreateContext create;
  if (!create) create = (CreateContext)dlsym(RTLD_NEXT, "JSGlobalContextCreate");
  engine_context = create(global_class);
  return engine_context;
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static ReturnValue send;
  static ContextOfValue context_of;
  static GlobalContextOf global_of;
  if (!send) {
    send = (ReturnValue)dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
    context_of = (ContextOfValue)dlsym(RTLD_DEFAULT, "jsc_value_get_context");
    global_of = (GlobalContextOf)dlsym(RTLD_DEFAULT, "_Z22jscContextGetJSContextP11_JSCContext");
  }
  void* own = value && context_of && global_of ? global_of(context_of(value)) : NULL;
  // The engine may make its context inside this call, when it had let the last one go.
  send(reply, value);
  ++answers_checked;
  if (own != engine_context) {
    fprintf(stderr, "engine-contexts: answer %lu was made in a JavaScript context the engine had let go\n",
            answers_checked);
    fflush(stderr);
  }
}

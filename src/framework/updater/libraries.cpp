#include "framework/updater/libraries.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace nimra::updater {
namespace {

// Opens `soname` (the name the build was linked against, so the ABI of the headers) and fills
// `table` from it. Local binding: nothing else in the process resolves against these by chance.
template <typename Table, typename Fill>
Result<void> load(const char* soname, const char* what, Table& table, Fill fill) {
  dlerror();
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return error(fmt::format("the {} ({}) cannot be loaded: {}", what, soname, why ? why : "not found"));
  }
  std::string missing;
  fill(table, [&](const char* name) -> void* {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr && missing.empty()) missing = name;
    return symbol;
  });
  if (!missing.empty()) return error(fmt::format("the {} ({}) has no {}", what, soname, missing));
  return {};
}

#define NIMRA_LIBRARY_FILL(function, member) \
  t.member = reinterpret_cast<decltype(t.member)>(symbol(#function));

// Each runs once (see below), so its table can live in a static of its own.
Result<const CurlLibrary*> load_curl() {
  static CurlLibrary table;
  auto loaded = load(NIMRA_CURL_SONAME, "network library", table, [](CurlLibrary& t, auto symbol) {
    NIMRA_CURL_FUNCTIONS(NIMRA_LIBRARY_FILL)
  });
  if (!loaded) return error(loaded.error());
  if (table.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return error("the network library could not start");
  return &table;
}

Result<const ArchiveLibrary*> load_archive() {
  static ArchiveLibrary table;
  auto loaded = load(NIMRA_ARCHIVE_SONAME, "archive library", table, [](ArchiveLibrary& t, auto symbol) {
    NIMRA_ARCHIVE_FUNCTIONS(NIMRA_LIBRARY_FILL)
  });
  if (!loaded) return error(loaded.error());
  return &table;
}

Result<const SodiumLibrary*> load_sodium() {
  static SodiumLibrary table;
  auto loaded = load(NIMRA_SODIUM_SONAME, "signature library", table, [](SodiumLibrary& t, auto symbol) {
    NIMRA_SODIUM_FUNCTIONS(NIMRA_LIBRARY_FILL)
  });
  if (!loaded) return error(loaded.error());
  if (table.init() < 0) return error("the signature library could not start");
  return &table;
}

#undef NIMRA_LIBRARY_FILL

}  // namespace

// Function-local statics: the first caller loads, any other thread asking meanwhile waits for
// it, and a failure is answered as it was without trying again.
Result<const CurlLibrary*> curl_library() {
  static const Result<const CurlLibrary*> loaded = load_curl();
  return loaded;
}

Result<const ArchiveLibrary*> archive_library() {
  static const Result<const ArchiveLibrary*> loaded = load_archive();
  return loaded;
}

Result<const SodiumLibrary*> sodium_library() {
  static const Result<const SodiumLibrary*> loaded = load_sodium();
  return loaded;
}

}  // namespace nimra::updater

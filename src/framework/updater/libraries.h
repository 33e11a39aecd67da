#pragma once

// The network, archive and signature libraries, loaded the first time an update is checked or
// installed rather than with the executable. Together with what they pull in (two TLS stacks,
// LDAP, SSH) they are a tenth of the libraries the shell would map at start, and every symbol the
// toolkit binds at start is looked up past them; the updater needs them only once the chat has
// rendered.
//
// Each accessor loads its library once, on whichever thread asks first, and answers the same
// table (or the same failure) ever after. A library is never unloaded.

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <sodium.h>

#include "common/result.h"

namespace nimra::updater {

// The functions the updater calls, with the library's own types; names without the library's
// prefix, so that its type-checking macros (curl_easy_setopt is one) stay out of the way.
#define NIMRA_CURL_FUNCTIONS(X)               \
  X(curl_global_init, global_init)            \
  X(curl_easy_init, easy_init)                \
  X(curl_easy_cleanup, easy_cleanup)          \
  X(curl_easy_setopt, easy_setopt)            \
  X(curl_easy_getinfo, easy_getinfo)          \
  X(curl_easy_perform, easy_perform)          \
  X(curl_easy_strerror, easy_strerror)

#define NIMRA_ARCHIVE_FUNCTIONS(X)                                  \
  X(archive_read_new, read_new)                                     \
  X(archive_read_free, read_free)                                   \
  X(archive_read_support_filter_gzip, read_support_filter_gzip)     \
  X(archive_read_support_filter_xz, read_support_filter_xz)         \
  X(archive_read_support_filter_zstd, read_support_filter_zstd)     \
  X(archive_read_support_filter_bzip2, read_support_filter_bzip2)   \
  X(archive_read_support_format_tar, read_support_format_tar)       \
  X(archive_read_open_fd, read_open_fd)                             \
  X(archive_read_next_header, read_next_header)                     \
  X(archive_read_data_block, read_data_block)                       \
  X(archive_write_disk_new, write_disk_new)                         \
  X(archive_write_disk_set_options, write_disk_set_options)         \
  X(archive_write_header, write_header)                             \
  X(archive_write_data_block, write_data_block)                     \
  X(archive_write_finish_entry, write_finish_entry)                 \
  X(archive_write_close, write_close)                               \
  X(archive_write_free, write_free)                                 \
  X(archive_error_string, error_string)                             \
  X(archive_entry_pathname, entry_pathname)                         \
  X(archive_entry_set_pathname, entry_set_pathname)                 \
  X(archive_entry_hardlink, entry_hardlink)                         \
  X(archive_entry_set_hardlink, entry_set_hardlink)                 \
  X(archive_entry_symlink, entry_symlink)                           \
  X(archive_entry_filetype, entry_filetype)                         \
  X(archive_entry_size, entry_size)                                 \
  X(archive_entry_perm, entry_perm)                                 \
  X(archive_entry_set_perm, entry_set_perm)

#define NIMRA_SODIUM_FUNCTIONS(X)                           \
  X(sodium_init, init)                                      \
  X(sodium_base642bin, base642bin)                          \
  X(crypto_sign_verify_detached, sign_verify_detached)      \
  X(crypto_generichash, generichash)                        \
  X(crypto_generichash_init, generichash_init)              \
  X(crypto_generichash_update, generichash_update)          \
  X(crypto_generichash_final, generichash_final)

#define NIMRA_LIBRARY_MEMBER(function, member) decltype(&::function) member = nullptr;

struct CurlLibrary {
  NIMRA_CURL_FUNCTIONS(NIMRA_LIBRARY_MEMBER)
};
struct ArchiveLibrary {
  NIMRA_ARCHIVE_FUNCTIONS(NIMRA_LIBRARY_MEMBER)
};
struct SodiumLibrary {
  NIMRA_SODIUM_FUNCTIONS(NIMRA_LIBRARY_MEMBER)
};

#undef NIMRA_LIBRARY_MEMBER

// Loaded and started (curl_global_init, sodium_init); the error names the library and why.
Result<const CurlLibrary*> curl_library();
Result<const ArchiveLibrary*> archive_library();
Result<const SodiumLibrary*> sodium_library();

}  // namespace nimra::updater

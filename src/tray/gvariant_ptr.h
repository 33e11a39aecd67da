#pragma once

// Owning handles for the GLib values the tray code holds.

#include <gio/gio.h>

#include <memory>

namespace nimra::tray {

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes a floating or new reference and owns it.
inline VariantPtr own_variant(GVariant* v) {
  return VariantPtr(v ? g_variant_ref_sink(v) : nullptr);
}

}  // namespace nimra::tray

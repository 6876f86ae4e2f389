// Owners for GLib's reference-counted and allocated values, so that each is released exactly once
// by whoever holds it: GObjects (g_object_unref), GVariants, GErrors, g_free'd strings and any
// other type with a release function of its own (Owned<WebKitUserScript, webkit_user_script_unref>).
// Each owner is a std::unique_ptr: it moves, never copies, and converts to a std::shared_ptr that
// releases the value the same way.
#pragma once

#include <glib-object.h>

#include <memory>

namespace redar::glib {

// Calls `release` on a held pointer; unique_ptr never calls it with nullptr.
template <auto release>
struct Release {
  template <typename T>
  void operator()(T* value) const {
    release(value);
  }
};

template <typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

template <typename T>
using ObjectPtr = Owned<T, g_object_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;
using ErrorPtr = Owned<GError, g_error_free>;
using CharPtr = Owned<gchar, g_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;

// A reference of the owner's own to an object the caller only borrows.
template <typename T>
ObjectPtr<T> refObject(T* object) {
  return ObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Takes over a variant as GLib's constructors return it: a floating reference (g_variant_new and
// its kind) becomes the owner's, so a container that later takes the variant adds its own instead
// of consuming the owner's; a full reference (a reply, a child value) is taken as it is.
inline VariantPtr takeVariant(GVariant* value) {
  return VariantPtr(value != nullptr ? g_variant_take_ref(value) : nullptr);
}

// Hands a C out-parameter (GError**, gchar**, GVariant**) to a function and gives the owner what the
// function stored there at the end of the full expression: g_file_get_contents(…, out(error)).
// Whatever the owner held before is released first. Not through "…" (g_variant_get): a variadic
// argument is not converted.
template <typename Owner>
class OutParam {
 public:
  using Pointer = typename Owner::pointer;
  explicit OutParam(Owner& owner) : owner_(owner) { owner_.reset(); }
  ~OutParam() {
    if (raw_ != nullptr) owner_.reset(raw_);
  }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator Pointer*() { return &raw_; }

 private:
  Owner& owner_;
  Pointer raw_ = nullptr;
};

template <typename T, typename Deleter>
OutParam<std::unique_ptr<T, Deleter>> out(std::unique_ptr<T, Deleter>& owner) {
  return OutParam<std::unique_ptr<T, Deleter>>(owner);
}

}  // namespace redar::glib

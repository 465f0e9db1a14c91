// Owners of GLib, GTK and WebKit handles. Each owner holds one reference (or the one copy of a
// boxed value) and gives it back when it goes, so that no release is written by hand and a
// handle's owner shows in its type.
//
//   GObjectPtr<WebKitSettings> settings{webkit_settings_new()};   // takes the new reference over
//   GObjectPtr<JSCContext> context = retain(jsc_value_get_context(value));  // a reference of its own
//   WidgetPtr<GtkWidget> menu = sink(gtk_menu_new());             // destroyed, then released
//   Handle<GUri, g_uri_unref> uri{g_uri_parse(text, flags, nullptr)};
//
// A null handle is allowed everywhere and released as nothing. Like the objects they hold,
// owners of GTK and WebKit objects belong to the main thread.
#pragma once

#include <memory>

#include <glib-object.h>

namespace shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A reference of its own to an object that the caller only borrows.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A widget that this owner keeps out of the widget tree's hands: when the owner goes, the
// widget is destroyed (which takes it out of its parent and drops the tree's references) and
// then released.
struct WidgetDestroy {
  void operator()(gpointer widget) const;
};

template <class T>
using WidgetPtr = std::unique_ptr<T, WidgetDestroy>;

// Takes a new widget over: its floating reference becomes this owner's (a toplevel window, which
// has none, gets a reference of the owner's own).
template <class T>
WidgetPtr<T> sink(T* widget) {
  return WidgetPtr<T>(widget ? static_cast<T*>(g_object_ref_sink(widget)) : nullptr);
}

// Handles that are not objects (boxed and reference-counted values, errors, strings), each
// given back with its own function.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    if (handle) Release(handle);
  }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, Releaser<Release>>;

using ErrorPtr = Handle<GError, g_error_free>;
using CharPtr = Handle<gchar, g_free>;
using VariantPtr = Handle<GVariant, g_variant_unref>;

}  // namespace shell

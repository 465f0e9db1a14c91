// One owner for a GObject reference: the pointer type releases it when it goes.
//
//   shell::GObjectPtr<GTlsCertificate> cert{g_tls_certificate_new_from_pem(pem, -1, &error)};
//   webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host);
#pragma once

#include <memory>

#include <glib-object.h>

namespace shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace shell

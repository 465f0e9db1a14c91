#include "shell/window_icon.h"

#include <gtk/gtk.h>

#include "shell/gobject.h"

namespace shell {

void set_default_window_icon() {
  auto rgba = window_icon_rgba();
  // The table lives for the whole program, so the image can use its bytes without a copy.
  GObjectPtr<GdkPixbuf> icon{gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      WINDOW_ICON_SIZE, WINDOW_ICON_SIZE,
                                                      WINDOW_ICON_SIZE * 4, nullptr, nullptr)};
  gtk_window_set_default_icon(icon.get());
}

}  // namespace shell

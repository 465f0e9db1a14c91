/*
 * Destroys a widget while the owner's reference still keeps it valid, then releases it.
 */
#include "shell/gobject.h"

#include <gtk/gtk.h>

namespace shell {

void WidgetDestroy::operator()(gpointer widget) const {
  if (!widget) return;
  gtk_widget_destroy(GTK_WIDGET(widget));
  g_object_unref(widget);
}

}  // namespace shell

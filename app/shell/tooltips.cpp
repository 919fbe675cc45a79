// A tooltip opens below and right of a resting pointer, over whatever control comes next; the pointer
// moving on there and pressing at once hit the tooltip window, and the press went nowhere. An empty input
// shape lets every press, motion and release through to the window under it.
#include "shell/tooltips.hpp"

#include <gtk/gtk.h>

namespace korvane::shell {

namespace {

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(object)) return TRUE;
    GtkWindow* window = GTK_WINDOW(object);
    if (gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_TOOLTIP) return TRUE;
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nothing);
    cairo_region_destroy(nothing);
    return TRUE;  // stay on for the next tooltip
}

}  // namespace

void let_tooltips_through() {
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
}

}  // namespace korvane::shell

#include "gtk/window_accessible.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace velmora::gtk {

namespace {

// A window's accessible may outlive its window: the accessibility bridge keeps every object it
// has told a screen reader about for a while, and drops a destroyed one at once only while some
// screen reader listens. When the next one connects, the bridge describes all the objects it
// keeps, the closed window's too. GTK 3's window accessible then answers its states with none at
// all and looks for its children in a window that is gone, each a critical; every other widget
// accessible answers as defunct instead. These answer so too.

AtkObjectClass* gtk_window_accessible_class() {
  return ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WINDOW_ACCESSIBLE));
}

bool window_gone(AtkObject* accessible) {
  return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)) == nullptr;
}

AtkStateSet* ref_state_set(AtkObject* accessible) {
  if (window_gone(accessible)) {
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  return gtk_window_accessible_class()->ref_state_set(accessible);
}

gint get_n_children(AtkObject* accessible) {
  return window_gone(accessible) ? 0 : gtk_window_accessible_class()->get_n_children(accessible);
}

AtkObject* ref_child(AtkObject* accessible, gint index) {
  return window_gone(accessible) ? nullptr
                                 : gtk_window_accessible_class()->ref_child(accessible, index);
}

void init_class(gpointer klass, gpointer /*data*/) {
  AtkObjectClass* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->ref_state_set = ref_state_set;
  atk_class->get_n_children = get_n_children;
  atk_class->ref_child = ref_child;
}

GType closed_window_safe_accessible_type() {
  static const GType type = [] {
    GTypeQuery parent{};
    g_type_query(GTK_TYPE_WINDOW_ACCESSIBLE, &parent);
    return g_type_register_static_simple(GTK_TYPE_WINDOW_ACCESSIBLE, "VelmoraWindowAccessible",
                                         parent.class_size, init_class, parent.instance_size,
                                         nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

void use_closed_window_safe_accessibles() {
  // Window classes made from here on (the menus' and lists' windows among them) inherit it.
  auto* window_class = static_cast<GtkWidgetClass*>(g_type_class_ref(GTK_TYPE_WINDOW));
  gtk_widget_class_set_accessible_type(window_class, closed_window_safe_accessible_type());
  g_type_class_unref(window_class);
}

}  // namespace velmora::gtk

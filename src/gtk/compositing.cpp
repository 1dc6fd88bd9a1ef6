/*
 * Sets the view's acceleration policy to never when GDK reports the default screen as not
 * composited; otherwise leaves its settings untouched.
 */
#include "gtk/compositing.hpp"

#include <gtk/gtk.h>

namespace gleam::gtk {

void choose_acceleration_for_screen(WebKitWebView* view)
{
    if (!gdk_screen_is_composited(gdk_screen_get_default()))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}

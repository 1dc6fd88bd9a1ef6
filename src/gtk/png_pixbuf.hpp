#pragma once
// A PNG that our own clipboard serves as it came, and the pixbuf other image types are made from,
// decoded only when a reader first asks for one of them. Both pasteboards write images this way.
#include "gtk/gobject_ptr.hpp"
#include "ports/pasteboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace gleam::gtk {

struct EncodedImage {
    SharedText png;
    GObjectPtr<GdkPixbuf> pixbuf;
};

// The image's pixbuf, decoded from its PNG the first time; null when the PNG does not decode.
GdkPixbuf* pixbuf_of(EncodedImage& image);

}

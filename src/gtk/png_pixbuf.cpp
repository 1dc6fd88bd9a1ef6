/*
 * Decodes an image's PNG on the first call and keeps the pixbuf in the image for later ones; a
 * failed decode stores nothing, so the next call tries again.
 */
#include "gtk/png_pixbuf.hpp"

namespace gleam::gtk {

GdkPixbuf* pixbuf_of(EncodedImage& image)
{
    if (image.pixbuf)
        return image.pixbuf.get();
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return nullptr;
    bool const wrote = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(image.png->data()), image.png->size(), nullptr);
    // Closed either way: a loader let go open complains.
    bool const closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!wrote || !closed)
        return nullptr;
    // The loader owns this pixbuf and drops it on return, so the image takes its own reference.
    if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        image.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
    return image.pixbuf.get();
}

}

// The plugin: the quendec element and the audio/x-quen type.
#include <gst/gst.h>

#include "gstquendec.h"

namespace {

// A Quen stream has no magic number and no header: any bytes are a stream.
// So the type is known by the file's extension alone. A type finder
// registered without a function is the one that the typefind element
// consults by extension, and only after every type finder that looks at
// content has found nothing, so no other format's file is ever taken.
gboolean register_type_finder(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-quen");
    const gboolean registered = gst_type_find_register(plugin, "audio/x-quen", GST_RANK_MARGINAL,
                                                       nullptr, "quen", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return registered;
}

gboolean plugin_init(GstPlugin* plugin) {
    return register_type_finder(plugin) && GST_ELEMENT_REGISTER(quendec, plugin);
}

}  // namespace

#define PACKAGE "quen"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quen, "Decodes Quen audio streams",
                  plugin_init, QUEN_VERSION, "Proprietary", "Quen tools", "Quen developers")

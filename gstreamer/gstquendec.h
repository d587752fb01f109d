// quendec: Quen stream in, 16-bit mono samples at 44 100 Hz out.
//
// A demuxer-style element: where upstream can be read at any offset (a
// file) it runs its own task that pulls the stream, seeks to the sample and
// answers the duration; otherwise it decodes the bytes as they are pushed.
// The samples are those of the converter's wave file, for every stream.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_QUEN_DEC (gst_quen_dec_get_type())
G_DECLARE_FINAL_TYPE(GstQuenDec, gst_quen_dec, GST, QUEN_DEC, GstElement)

GST_ELEMENT_REGISTER_DECLARE(quendec);

G_END_DECLS

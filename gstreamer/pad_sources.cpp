#include "pad_sources.h"

#include <algorithm>

namespace quen_gst {

PullSource::PullSource(GstPad* sinkpad) : sinkpad_(sinkpad) {}

quen::Status PullSource::read(uint8_t* out, size_t max, size_t& got) {
    got = 0;
    // Upstream's own buffer, copied from: a buffer of ours for upstream to
    // fill would keep its full size where some sources read less.
    GstBuffer* buffer = nullptr;
    last_flow_ = gst_pad_pull_range(sinkpad_, offset_, guint(std::min<size_t>(max, G_MAXUINT)), &buffer);
    if (last_flow_ == GST_FLOW_OK) {
        got = gst_buffer_extract(buffer, 0, out, max);
        offset_ += got;
        gst_buffer_unref(buffer);
        return {};
    }
    if (last_flow_ == GST_FLOW_EOS) return {};
    return quen::make_error(quen::ErrorKind::input_read, 0, name_);
}

quen::Status PullSource::seek(uint64_t offset) {
    offset_ = offset;
    return {};
}

AdapterSource::AdapterSource() : adapter_(gst_adapter_new()) {}

AdapterSource::~AdapterSource() { g_object_unref(adapter_); }

quen::Status AdapterSource::read(uint8_t* out, size_t max, size_t& got) {
    got = std::min(max, gst_adapter_available(adapter_));
    if (got > 0) {
        gst_adapter_copy(adapter_, out, 0, got);
        gst_adapter_flush(adapter_, got);
    }
    return {};
}

}  // namespace quen_gst

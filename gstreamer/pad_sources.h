// The two ways bytes reach the decoder element, as byte sources for the pull
// reader: pulled from upstream at any offset (a file), or pushed by upstream
// as they arrive (a pipe, a network stream) and queued until read.
#pragma once

#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include <quen/reader.h>

namespace quen_gst {

// Reads upstream with gst_pad_pull_range(). Seekable: a seek only moves the
// offset of the next pull.
class PullSource : public quen::ByteSource {
public:
    explicit PullSource(GstPad* sinkpad);
    quen::Status read(uint8_t* out, size_t max, size_t& got) override;
    bool seekable() const override { return true; }
    quen::Status seek(uint64_t offset) override;
    const std::string& name() const override { return name_; }

    // The result of the last pull: GST_FLOW_EOS at the end of the stream,
    // GST_FLOW_FLUSHING while the pad is being flushed or shut down, an
    // error of upstream's otherwise. A read that failed reports an
    // input_read status; this says why.
    GstFlowReturn last_flow() const { return last_flow_; }

private:
    GstPad* sinkpad_;
    uint64_t offset_ = 0;
    GstFlowReturn last_flow_ = GST_FLOW_OK;
    std::string name_;
};

// Hands out the bytes that upstream has pushed so far; none left means "no
// more for now", and the reader asks again after the next push.
class AdapterSource : public quen::ByteSource {
public:
    AdapterSource();
    ~AdapterSource() override;
    AdapterSource(const AdapterSource&) = delete;
    AdapterSource& operator=(const AdapterSource&) = delete;

    // Takes ownership of the buffer.
    void push(GstBuffer* buffer) { gst_adapter_push(adapter_, buffer); }
    quen::Status read(uint8_t* out, size_t max, size_t& got) override;
    const std::string& name() const override { return name_; }

private:
    GstAdapter* adapter_;
    std::string name_;
};

}  // namespace quen_gst

// quendec: see gstquendec.h. The decoding itself is the pull reader's
// (<quen/reader.h>); this file adapts it to GStreamer's pads, segments,
// queries and events.
#include "gstquendec.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <quen/reader.h>

#include "pad_sources.h"

GST_DEBUG_CATEGORY_STATIC(quen_dec_debug);
#define GST_CAT_DEFAULT quen_dec_debug

namespace {

constexpr int kRate = 44100;
// Samples per output buffer, about three seconds: large buffers keep the
// pipeline's cost per buffer (a write for a file, most often), and the
// hand-over from the decoding threads to the task, small beside the
// decoding itself.
constexpr size_t kSamplesPerBuffer = 131072;
// In pull mode, at most this many threads decode buffers in turn, one per
// processor, each this many ahead of the task that pushes them.
constexpr size_t kMostDecodingThreads = 4;
constexpr size_t kBuffersAhead = 2;

size_t decoding_threads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostDecodingThreads);
}

// The time at which sample `sample` starts, exact to the nanosecond below:
// computed from the sample offset alone, so no error adds up over a stream.
GstClockTime time_of_sample(uint64_t sample) {
    return gst_util_uint64_scale_int(sample, GST_SECOND, kRate);
}

// The first sample that starts at `time` or later; the inverse of
// time_of_sample() on the times it gives.
uint64_t sample_at_or_after(GstClockTime time) {
    return gst_util_uint64_scale_int_ceil(time, kRate, GST_SECOND);
}

}  // namespace

// Pull mode decodes on threads of their own, ahead of the task that pushes
// the buffers downstream: buffer i of a segment is decoded by lane
// i mod (the number of lanes), which seeks its own reader there (an exact seek,
// parsing on without rendering). So decoding runs on several processors,
// and beside what downstream does with the samples (writing them, most
// often). A lane's reader belongs to its thread while it runs; a seek stops
// the lanes first.
struct DecodingLane {
    std::unique_ptr<quen_gst::PullSource> source;
    std::unique_ptr<quen::Reader> reader;
    std::deque<GstBuffer*> ready;  // decoded, in stream order
    // A buffer taken or given, or the lane asked to stop: only the lane and
    // the task wait here, each for its own turn.
    std::condition_variable changed;
    bool finished = false;         // no more buffers: see `end`
    GstFlowReturn end = GST_FLOW_OK;  // EOS, FLUSHING, or ERROR with `error`
    quen::Status error;
    std::thread thread;
};

struct DecodeAhead {
    std::mutex mutex;   // guards the lanes' queues and states, and `stop`
    bool stop = false;  // the lanes are asked to end
    bool running = false;
    uint64_t first = 0;        // the sample that buffer 0 starts at
    uint64_t end_sample = 0;   // a sample past the last one to decode
    uint64_t next_buffer = 0;  // the buffer the task takes next
    size_t lane_count = 0;     // the lanes in use, the first ones
    DecodingLane lanes[kMostDecodingThreads];
};

// Everything the element keeps besides its pads. Touched by the streaming
// thread (the task, or upstream's thread in push mode) under the sink pad's
// stream lock; what queries read from other threads (the length, the
// position) also under the object lock.
struct QuenDecState {
    bool pull_mode = false;
    // A seek of ours is under way: a flushing answer downstream is its own.
    std::atomic<bool> seeking{false};
    // Push mode's bytes and their reader; pull mode's lanes have their own.
    std::unique_ptr<quen_gst::AdapterSource> push_source;
    std::unique_ptr<quen::Reader> reader;

    // The segment sent downstream, in TIME; sample-exact, its start and stop
    // being times of samples.
    GstSegment segment;
    uint64_t stop_sample = 0;  // the segment's end, a sample past its last
    guint32 segment_seqnum = GST_SEQNUM_INVALID;

    bool length_known = false;  // pull mode, once the stream was scanned
    uint64_t length = 0;        // samples of the whole stream
    uint64_t position = 0;      // the sample after the last one pushed

    bool stream_started = false;  // stream-start, caps and tags sent
    bool segment_pending = true;
    bool discont_pending = true;

    DecodeAhead ahead;
    // The output buffers, used again once downstream is done with them, so
    // that a long stream costs no fresh memory per buffer.
    GstBufferPool* pool = nullptr;

    void start_pool() {
        pool = gst_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, nullptr, guint(kSamplesPerBuffer * sizeof(int16_t)),
                                          guint(kMostDecodingThreads * kBuffersAhead + 2), 0);
        gst_buffer_pool_set_config(pool, config);
        gst_buffer_pool_set_active(pool, TRUE);
    }

    // Ends the decoding threads, if any, and drops what they decoded.
    void stop_decoding_ahead() {
        {
            std::lock_guard<std::mutex> lock(ahead.mutex);
            ahead.stop = true;
        }
        for (DecodingLane& lane : ahead.lanes) lane.changed.notify_all();
        for (DecodingLane& lane : ahead.lanes) {
            if (lane.thread.joinable()) lane.thread.join();
            for (GstBuffer* buffer : lane.ready) gst_buffer_unref(buffer);
            lane.ready.clear();
            lane.finished = false;
            lane.end = GST_FLOW_OK;
            lane.error = {};
        }
        ahead.stop = ahead.running = false;
    }

    // Back to the start of a stream, for a new activation of the sink pad.
    void reset() {
        stop_decoding_ahead();
        if (pool) {
            gst_buffer_pool_set_active(pool, FALSE);
            gst_object_unref(pool);
            pool = nullptr;
        }
        for (DecodingLane& lane : ahead.lanes) {
            lane.reader.reset();
            lane.source.reset();
        }
        reader.reset();
        push_source.reset();
        gst_segment_init(&segment, GST_FORMAT_TIME);
        stop_sample = 0;
        segment_seqnum = GST_SEQNUM_INVALID;
        length_known = false;
        length = 0;
        position = 0;
        stream_started = false;
        segment_pending = true;
        discont_pending = true;
    }
};

struct _GstQuenDec {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;
    QuenDecState* state;
};

G_DEFINE_TYPE(GstQuenDec, gst_quen_dec, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(quendec, "quendec", GST_RANK_PRIMARY, GST_TYPE_QUEN_DEC)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-quen"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) 44100, channels = (int) 1"));

// ------------------------------------------------------------ stream start

// Stream-start (pull mode: ours; push mode: upstream's, already forwarded),
// the caps, and the tags that name the codec.
static void send_stream_start(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    if (st.stream_started) return;
    st.stream_started = true;
    if (st.pull_mode) {
        gchar* stream_id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT_CAST(self), nullptr);
        GstEvent* start = gst_event_new_stream_start(stream_id);
        gst_event_set_group_id(start, gst_util_group_id_next());
        g_free(stream_id);
        gst_pad_push_event(self->srcpad, start);
    }
    GstCaps* caps = gst_pad_get_pad_template_caps(self->srcpad);
    gst_pad_set_caps(self->srcpad, caps);
    gst_caps_unref(caps);
}

static void send_tags(GstQuenDec* self) {
    GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "Quen", nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

// Sends the segment (after a start or a seek) before the next buffer.
static void send_pending_segment(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    if (!st.segment_pending) return;
    const bool first = !st.stream_started;
    send_stream_start(self);
    GstEvent* event = gst_event_new_segment(&st.segment);
    if (st.segment_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, st.segment_seqnum);
    gst_pad_push_event(self->srcpad, event);
    if (first) send_tags(self);
    st.segment_pending = false;
}

// ---------------------------------------------------------------- buffers

// Decodes up to `max` samples from `reader` into a buffer of the pool,
// stamped from the reader's position; nullptr when the reader has none for
// now.
static GstBuffer* decode_buffer(GstBufferPool* pool, quen::Reader& reader, size_t max) {
    const uint64_t first = reader.tell();
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK) return nullptr;
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* samples = reinterpret_cast<int16_t*>(map.data);
    const size_t got = reader.read(samples, max);
#if G_BYTE_ORDER == G_BIG_ENDIAN
    for (size_t i = 0; i < got; ++i) samples[i] = GINT16_TO_LE(samples[i]);
#endif
    gst_buffer_unmap(buffer, &map);
    if (got == 0) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    gst_buffer_set_size(buffer, gssize(got * sizeof(int16_t)));
    GST_BUFFER_PTS(buffer) = time_of_sample(first);
    GST_BUFFER_DURATION(buffer) = time_of_sample(first + got) - time_of_sample(first);
    GST_BUFFER_OFFSET(buffer) = first;
    GST_BUFFER_OFFSET_END(buffer) = first + got;
    return buffer;
}

// Pushes one decoded buffer and records the position it reached.
static GstFlowReturn push_buffer(GstQuenDec* self, GstBuffer* buffer) {
    QuenDecState& st = *self->state;
    const uint64_t end = GST_BUFFER_OFFSET_END(buffer);
    GST_OBJECT_LOCK(self);
    st.position = end;
    st.segment.position = time_of_sample(end);
    GST_OBJECT_UNLOCK(self);
    return gst_pad_push(self->srcpad, buffer);
}

static void report_read_error(GstQuenDec* self, const quen::Status& status) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Could not read the Quen stream."),
                      ("%s", status.message().c_str()));
}

// ------------------------------------------------------------- pull mode

// Scans the stream for its length once, before anything is pushed; false
// after an error (reported, unless the pad is being flushed).
static bool know_length(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    if (st.length_known) return true;
    uint64_t length = 0;
    DecodingLane& lane = st.ahead.lanes[0];  // which then need not scan again to seek
    const quen::Status status = lane.reader->sample_count(length);
    if (!status.ok()) {
        if (lane.source->last_flow() != GST_FLOW_FLUSHING) report_read_error(self, status);
        return false;
    }
    GST_OBJECT_LOCK(self);
    st.length = length;
    st.length_known = true;
    st.segment.duration = time_of_sample(length);
    if (st.stop_sample == 0 || st.stop_sample > length) st.stop_sample = length;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "stream of %" G_GUINT64_FORMAT " samples", length);
    return true;
}

// The end of the segment: EOS, or segment-done when the seek asked for it.
static void end_segment(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    if (st.segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        const gint64 stop = gint64(time_of_sample(st.stop_sample));
        GstMessage* message = gst_message_new_segment_done(GST_OBJECT_CAST(self), GST_FORMAT_TIME, stop);
        GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
        if (st.segment_seqnum != GST_SEQNUM_INVALID) {
            gst_message_set_seqnum(message, st.segment_seqnum);
            gst_event_set_seqnum(event, st.segment_seqnum);
        }
        gst_element_post_message(GST_ELEMENT_CAST(self), message);
        gst_pad_push_event(self->srcpad, event);
        return;
    }
    GstEvent* eos = gst_event_new_eos();
    if (st.segment_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(eos, st.segment_seqnum);
    gst_pad_push_event(self->srcpad, eos);
}

// Why a lane's reader failed: its pad is being flushed (a seek, a
// shutdown), or upstream failed.
static GstFlowReturn read_failure(const DecodingLane& lane) {
    return lane.source->last_flow() == GST_FLOW_FLUSHING ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
}

// A lane's thread: buffers lane, lane + lane_count, ... of the
// segment, a few ahead of the task, then why it ended.
static void decode_lane(GstQuenDec* self, size_t index) {
    QuenDecState& st = *self->state;
    DecodeAhead& ahead = st.ahead;
    DecodingLane& lane = ahead.lanes[index];
    for (uint64_t n = index;; n += ahead.lane_count) {
        {
            std::unique_lock<std::mutex> lock(ahead.mutex);
            lane.changed.wait(lock, [&] { return ahead.stop || lane.ready.size() < kBuffersAhead; });
            if (ahead.stop) return;
        }
        const uint64_t from = ahead.first + n * kSamplesPerBuffer;
        GstBuffer* buffer = nullptr;
        GstFlowReturn end = GST_FLOW_OK;
        if (from >= ahead.end_sample) {
            end = GST_FLOW_EOS;
        } else if (lane.reader->tell() != from && !lane.reader->seek(from).ok()) {
            end = read_failure(lane);
        } else {
            const size_t want = size_t(std::min<uint64_t>(kSamplesPerBuffer, ahead.end_sample - from));
            buffer = decode_buffer(st.pool, *lane.reader, want);
            if (buffer && n == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            // A read ends short only at the end of the stream or on an
            // error: what it gave goes out first.
            if (!lane.reader->status().ok())
                end = read_failure(lane);
            else if (!buffer)
                end = GST_FLOW_EOS;
        }
        {
            std::lock_guard<std::mutex> lock(ahead.mutex);
            if (buffer) lane.ready.push_back(buffer);
            if (end != GST_FLOW_OK) {
                lane.finished = true;
                lane.end = end;
                lane.error = lane.reader->status();
            }
        }
        lane.changed.notify_all();
        if (end != GST_FLOW_OK) return;
    }
}

// Starts the lanes on the segment from the position reached.
static void start_decoding_ahead(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    st.ahead.first = st.position;
    st.ahead.end_sample = st.stop_sample;
    st.ahead.next_buffer = 0;
    st.ahead.running = true;
    for (size_t i = 0; i < st.ahead.lane_count; ++i) st.ahead.lanes[i].thread = std::thread(decode_lane, self, i);
}

// The next buffer of the segment, or nullptr and why there is none.
static GstBuffer* next_decoded(QuenDecState& st, GstFlowReturn& end, quen::Status& error) {
    DecodeAhead& ahead = st.ahead;
    DecodingLane& lane = ahead.lanes[ahead.next_buffer % ahead.lane_count];
    std::unique_lock<std::mutex> lock(ahead.mutex);
    lane.changed.wait(lock, [&] { return !lane.ready.empty() || lane.finished; });
    if (lane.ready.empty()) {
        end = lane.end;
        error = lane.error;
        return nullptr;
    }
    GstBuffer* buffer = lane.ready.front();
    lane.ready.pop_front();
    ++ahead.next_buffer;
    lock.unlock();
    lane.changed.notify_all();
    return buffer;
}

// How long a pad that answers not-linked may take to be linked before
// that is an error.
constexpr gint64 kLinkWaitMicroseconds = 2 * G_USEC_PER_SEC;

// Pushes one decoded buffer from the pull task. While the pipeline is still
// being put together, and neither a seek of ours nor a shutdown is under
// way, downstream may not be ready yet:
//   - it answers flushing: a pad not activated yet;
//   - it answers not-linked: a bin that links the pad after our task has
//     started (decodebin exposes its own pad a moment after setting the
//     element to paused, and drops an error posted in that moment: the end
//     of the stream would never reach the sink, and the pipeline would wait).
// Pausing then would leave the task paused with no one to start it again,
// so the same buffer is pushed again a moment later; nothing is lost. A pad
// still unlinked after kLinkWaitMicroseconds is an error as before.
static GstFlowReturn push_decoded(GstQuenDec* self, GstBuffer* buffer) {
    gint64 unlinked_since = -1;
    for (;;) {
        gst_buffer_ref(buffer);  // kept, in case it has to be pushed again
        const GstFlowReturn ret = push_buffer(self, buffer);
        const bool stopping = GST_PAD_IS_FLUSHING(self->sinkpad) || self->state->seeking;
        bool again = !stopping && ret == GST_FLOW_FLUSHING;
        if (!stopping && ret == GST_FLOW_NOT_LINKED) {
            const gint64 now = g_get_monotonic_time();
            if (unlinked_since < 0) unlinked_since = now;
            again = now - unlinked_since < kLinkWaitMicroseconds;
        }
        if (!again) {
            gst_buffer_unref(buffer);
            return ret;
        }
        GST_DEBUG_OBJECT(self, "downstream is not ready (%s): pushing again", gst_flow_get_name(ret));
        g_usleep(1000);
    }
}

// One turn of the pull task: one buffer downstream, or the end.
static void pull_loop(GstPad* sinkpad) {
    auto* self = GST_QUEN_DEC(gst_pad_get_parent(sinkpad));
    QuenDecState& st = *self->state;
    GstFlowReturn ret = GST_FLOW_OK;

    if (!know_length(self)) {
        ret = read_failure(st.ahead.lanes[0]);
    } else {
        send_pending_segment(self);
        if (!st.ahead.running) start_decoding_ahead(self);
        quen::Status error;
        GstBuffer* buffer = next_decoded(st, ret, error);
        if (buffer) {
            ret = push_decoded(self, buffer);
        } else if (ret == GST_FLOW_ERROR) {
            report_read_error(self, error);
        }
    }

    if (ret != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(self, "pausing the task: %s", gst_flow_get_name(ret));
        gst_pad_pause_task(sinkpad);
        if (ret == GST_FLOW_EOS) {
            end_segment(self);
        } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
            // Not negotiated, not linked, or an error: the application hears
            // of it, and downstream ends. An error already reported says why.
            if (ret != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(self, ret);
            gst_pad_push_event(self->srcpad, gst_event_new_eos());
        }
    }
    gst_object_unref(self);
}

// ------------------------------------------------------------- push mode

// Decodes every whole record pushed so far.
static GstFlowReturn decode_pushed(GstQuenDec* self) {
    send_pending_segment(self);
    GstFlowReturn ret = GST_FLOW_OK;
    QuenDecState& st = *self->state;
    while (ret == GST_FLOW_OK) {
        GstBuffer* buffer = decode_buffer(st.pool, *st.reader, kSamplesPerBuffer);
        if (!buffer) break;
        if (st.discont_pending) {
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            st.discont_pending = false;
        }
        ret = push_buffer(self, buffer);
    }
    return ret;
}

static GstFlowReturn sink_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_QUEN_DEC(parent);
    QuenDecState& st = *self->state;
    st.push_source->push(buffer);
    return decode_pushed(self);
}

// A fresh reader for a stream that starts again (after a flush upstream).
static void restart_push_stream(GstQuenDec* self) {
    QuenDecState& st = *self->state;
    st.reader.reset();
    st.push_source = std::make_unique<quen_gst::AdapterSource>();
    st.reader = std::make_unique<quen::Reader>(*st.push_source);
    GST_OBJECT_LOCK(self);
    gst_segment_init(&st.segment, GST_FORMAT_TIME);
    st.position = 0;
    GST_OBJECT_UNLOCK(self);
    st.segment_pending = true;
    st.discont_pending = true;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_QUEN_DEC(parent);
    QuenDecState& st = *self->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS:
        // Upstream's caps describe the stream's bytes; ours are set with
        // the first segment.
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_SEGMENT:
        // Upstream's segment counts bytes; the samples get a TIME segment
        // of their own from 0.
        st.segment_seqnum = gst_event_get_seqnum(event);
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_EOS:
        // What is left is an incomplete record: dropped. A stream with no
        // whole record still gets its caps and segment before the EOS.
        send_pending_segment(self);
        break;
    case GST_EVENT_FLUSH_STOP:
        restart_push_stream(self);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// -------------------------------------------------------------- activation

static gboolean sink_activate(GstPad* sinkpad, GstObject*) {
    GstQuery* query = gst_query_new_scheduling();
    gboolean pull = FALSE;
    if (gst_pad_peer_query(sinkpad, query))
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    return gst_pad_activate_mode(sinkpad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* sinkpad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
    auto* self = GST_QUEN_DEC(parent);
    QuenDecState& st = *self->state;
    if (!active) {
        gboolean stopped = TRUE;
        if (mode == GST_PAD_MODE_PULL) stopped = gst_pad_stop_task(sinkpad);
        st.reset();
        return stopped;
    }
    st.reset();
    st.start_pool();
    switch (mode) {
    case GST_PAD_MODE_PULL:
        st.pull_mode = true;
        st.ahead.lane_count = decoding_threads();
        for (size_t i = 0; i < st.ahead.lane_count; ++i) {
            DecodingLane& lane = st.ahead.lanes[i];
            lane.source = std::make_unique<quen_gst::PullSource>(sinkpad);
            lane.reader = std::make_unique<quen::Reader>(*lane.source);
        }
        return gst_pad_start_task(sinkpad, GstTaskFunction(pull_loop), sinkpad, nullptr);
    case GST_PAD_MODE_PUSH:
        st.pull_mode = false;
        st.push_source = std::make_unique<quen_gst::AdapterSource>();
        st.reader = std::make_unique<quen::Reader>(*st.push_source);
        return TRUE;
    default:
        return FALSE;
    }
}

// ----------------------------------------------------------------- seeking

// A seek position in samples from one in `format` (TIME or DEFAULT): a
// time becomes the first sample that starts at it or later. The sign is
// kept, for positions relative to the end.
static gint64 seek_position_in_samples(GstFormat format, gint64 position) {
    if (format == GST_FORMAT_DEFAULT) return position;
    const uint64_t magnitude = sample_at_or_after(GstClockTime(position < 0 ? -position : position));
    return position < 0 ? -gint64(magnitude) : gint64(magnitude);
}

// Where a seek moves one end of the segment, in samples within 0..length;
// `current` for GST_SEEK_TYPE_NONE, -1 for an open end.
static gint64 resolve_seek_position(GstSeekType type, GstFormat format, gint64 position, gint64 current,
                                    uint64_t length) {
    if (type == GST_SEEK_TYPE_NONE) return current;
    if (type == GST_SEEK_TYPE_SET && position == -1) return -1;
    gint64 samples = seek_position_in_samples(format, position);
    if (type == GST_SEEK_TYPE_END) samples += gint64(length);
    return std::clamp<gint64>(samples, 0, gint64(length));
}

// The segment that a seek asks for, in samples: first..stop (stop -1: to
// the end). False when it cannot be had (a start past the stop).
struct SeekTarget {
    uint64_t first;  // the first sample to push
    uint64_t start;  // the segment's start
    gint64 stop;
};

static bool seek_target(const QuenDecState& st, GstFormat format, GstSeekType start_type, gint64 start,
                        GstSeekType stop_type, gint64 stop, SeekTarget& target) {
    const gint64 current_start = gint64(sample_at_or_after(st.segment.start));
    const gint64 current_stop =
        st.segment.stop == GST_CLOCK_TIME_NONE ? -1 : gint64(sample_at_or_after(st.segment.stop));
    const gint64 new_start = resolve_seek_position(start_type, format, start, current_start, st.length);
    const gint64 new_stop = resolve_seek_position(stop_type, format, stop, current_stop, st.length);
    if (new_start == -1 || (new_stop != -1 && new_start > new_stop)) return false;
    target.start = uint64_t(new_start);
    // A seek that keeps the start goes on from the position reached.
    target.first = start_type == GST_SEEK_TYPE_NONE ? st.position : target.start;
    if (new_stop != -1) target.first = std::min(target.first, uint64_t(new_stop));
    target.stop = new_stop;
    return true;
}

// The new TIME segment of a seek to `target`; `flush` starts the running
// time afresh, otherwise it goes on from where the old segment got to.
static void start_segment(QuenDecState& st, const SeekTarget& target, gdouble rate, GstSeekFlags flags,
                          bool flush) {
    GstClockTime base = 0;
    if (!flush) base = gst_segment_to_running_time(&st.segment, GST_FORMAT_TIME, st.segment.position);
    gst_segment_init(&st.segment, GST_FORMAT_TIME);
    st.segment.rate = rate;
    if (flush) st.segment.flags = GstSegmentFlags(st.segment.flags | GST_SEGMENT_FLAG_RESET);
    if (flags & GST_SEEK_FLAG_SEGMENT)
        st.segment.flags = GstSegmentFlags(st.segment.flags | GST_SEGMENT_FLAG_SEGMENT);
    st.segment.start = time_of_sample(target.start);
    st.segment.stop = target.stop == -1 ? GST_CLOCK_TIME_NONE : time_of_sample(uint64_t(target.stop));
    st.segment.time = st.segment.start;
    st.segment.position = time_of_sample(target.first);
    st.segment.duration = time_of_sample(st.length);
    st.segment.base = base == GST_CLOCK_TIME_NONE ? 0 : base;
    st.stop_sample = target.stop == -1 ? st.length : uint64_t(target.stop);
    st.position = target.first;
}

// Seeks the pull task: stops it (flushing downstream, or waiting for the
// buffer it pushes), moves the reader to the first sample of the new
// segment and starts it again. Every position lands on a sample.
static gboolean handle_seek(GstQuenDec* self, GstEvent* event) {
    QuenDecState& st = *self->state;
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) {
        GST_DEBUG_OBJECT(self, "cannot seek in %s", gst_format_get_name(format));
        return FALSE;
    }
    // Forwards at any speed is the sink's business; backwards would need
    // the stream decoded from its end.
    if (rate <= 0.0) {
        GST_DEBUG_OBJECT(self, "cannot play backwards (rate %g)", rate);
        return FALSE;
    }
    const guint32 seqnum = gst_event_get_seqnum(event);
    const bool flush = flags & GST_SEEK_FLAG_FLUSH;
    st.seeking = true;
    if (flush) {
        GstEvent* flush_start = gst_event_new_flush_start();
        gst_event_set_seqnum(flush_start, seqnum);
        gst_pad_push_event(self->srcpad, flush_start);
    } else {
        gst_pad_pause_task(self->sinkpad);
    }
    GST_PAD_STREAM_LOCK(self->sinkpad);
    st.stop_decoding_ahead();

    SeekTarget target{};
    // The lanes seek their readers as they start again.
    bool done = know_length(self) && seek_target(st, format, start_type, start, stop_type, stop, target);
    if (done) {
        GST_OBJECT_LOCK(self);
        start_segment(st, target, rate, flags, flush);
        GST_OBJECT_UNLOCK(self);
        st.segment_seqnum = seqnum;
        st.segment_pending = true;
        st.discont_pending = true;
        GST_DEBUG_OBJECT(self, "seek to sample %" G_GUINT64_FORMAT ", stop %" G_GUINT64_FORMAT, target.first,
                         st.stop_sample);
    } else {
        GST_DEBUG_OBJECT(self, "seek refused");
    }

    if (flush) {
        GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flush_stop, seqnum);
        gst_pad_push_event(self->srcpad, flush_stop);
    }
    if (done && (st.segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
        GstMessage* message =
            gst_message_new_segment_start(GST_OBJECT_CAST(self), GST_FORMAT_TIME, gint64(st.segment.start));
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(GST_ELEMENT_CAST(self), message);
    }
    st.seeking = false;
    gst_pad_start_task(self->sinkpad, GstTaskFunction(pull_loop), self->sinkpad, nullptr);
    GST_PAD_STREAM_UNLOCK(self->sinkpad);
    return done;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_QUEN_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK && self->state->pull_mode) {
        const gboolean done = handle_seek(self, event);
        gst_event_unref(event);
        return done;
    }
    // Other events, and a seek in push mode, go upstream: that one is
    // refused there unless upstream can seek in time itself.
    return gst_pad_event_default(pad, parent, event);
}

// ----------------------------------------------------------------- queries

// Converts between TIME and DEFAULT (samples); false for other formats.
static bool convert(GstFormat from, gint64 value, GstFormat to, gint64& result) {
    if (from == to || value == -1) {
        result = value;
        return true;
    }
    if (from == GST_FORMAT_DEFAULT && to == GST_FORMAT_TIME) {
        result = gint64(time_of_sample(uint64_t(value)));
        return true;
    }
    if (from == GST_FORMAT_TIME && to == GST_FORMAT_DEFAULT) {
        result = gint64(sample_at_or_after(GstClockTime(value)));
        return true;
    }
    return false;
}

static bool is_sample_format(GstFormat format) {
    return format == GST_FORMAT_TIME || format == GST_FORMAT_DEFAULT;
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    auto* self = GST_QUEN_DEC(parent);
    QuenDecState& st = *self->state;
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        GstFormat format;
        gst_query_parse_duration(query, &format, nullptr);
        if (!is_sample_format(format)) break;
        // Only a scanned stream has a length: in push mode even a byte
        // size from upstream gives no more than a guess.
        GST_OBJECT_LOCK(self);
        const bool known = st.pull_mode && st.length_known;
        const uint64_t length = st.length;
        GST_OBJECT_UNLOCK(self);
        if (!known) return FALSE;
        gint64 duration = 0;
        convert(GST_FORMAT_DEFAULT, gint64(length), format, duration);
        gst_query_set_duration(query, format, duration);
        return TRUE;
    }
    case GST_QUERY_POSITION: {
        GstFormat format;
        gst_query_parse_position(query, &format, nullptr);
        if (!is_sample_format(format)) break;
        GST_OBJECT_LOCK(self);
        const uint64_t position = st.position;
        GST_OBJECT_UNLOCK(self);
        gint64 value = 0;
        convert(GST_FORMAT_DEFAULT, gint64(position), format, value);
        gst_query_set_position(query, format, value);
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        if (!is_sample_format(format)) break;
        GST_OBJECT_LOCK(self);
        const bool seekable = st.pull_mode;
        const bool known = st.length_known;
        const uint64_t length = st.length;
        GST_OBJECT_UNLOCK(self);
        if (!seekable) {
            // Bytes that go past once (a pipe, a stream) cannot be sought.
            gst_query_set_seeking(query, format, FALSE, -1, -1);
            return TRUE;
        }
        gint64 end = -1;
        if (known) convert(GST_FORMAT_DEFAULT, gint64(length), format, end);
        gst_query_set_seeking(query, format, TRUE, 0, end);
        return TRUE;
    }
    case GST_QUERY_CONVERT: {
        GstFormat from, to;
        gint64 value, result;
        gst_query_parse_convert(query, &from, &value, &to, nullptr);
        if (!convert(from, value, to, result)) return FALSE;
        gst_query_set_convert(query, from, value, to, result);
        return TRUE;
    }
    case GST_QUERY_FORMATS:
        gst_query_set_formats(query, 2, GST_FORMAT_TIME, GST_FORMAT_DEFAULT);
        return TRUE;
    default:
        break;
    }
    return gst_pad_query_default(pad, parent, query);
}

// ------------------------------------------------------------------- class

static void gst_quen_dec_finalize(GObject* object) {
    auto* self = GST_QUEN_DEC(object);
    self->state->reset();
    delete self->state;
    G_OBJECT_CLASS(gst_quen_dec_parent_class)->finalize(object);
}

static void gst_quen_dec_class_init(GstQuenDecClass* klass) {
    GST_DEBUG_CATEGORY_INIT(quen_dec_debug, "quendec", 0, "Quen audio decoder");
    G_OBJECT_CLASS(klass)->finalize = gst_quen_dec_finalize;
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Quen audio decoder", "Codec/Decoder/Audio",
        "Decodes Quen streams into 16-bit mono samples at 44100 Hz, seeking to the sample",
        "Quen developers <quen@example.org>");
}

static void gst_quen_dec_init(GstQuenDec* self) {
    self->state = new QuenDecState;
    self->state->reset();

    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(self->sinkpad, sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
    gst_pad_set_chain_function(self->sinkpad, sink_chain);
    gst_pad_set_event_function(self->sinkpad, sink_event);
    gst_element_add_pad(GST_ELEMENT_CAST(self), self->sinkpad);

    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_use_fixed_caps(self->srcpad);
    gst_pad_set_event_function(self->srcpad, src_event);
    gst_pad_set_query_function(self->srcpad, src_query);
    gst_element_add_pad(GST_ELEMENT_CAST(self), self->srcpad);
}

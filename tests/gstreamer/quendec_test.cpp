// quendec against the naive decoder: the samples in pull mode (a file) and
// in push mode (bytes as they come), exact stamps, the length, seeks of
// every kind, and the ways a stream can end badly.
#include <gst/check/gstharness.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "gst_fixture.h"
#include "naive_quen.h"
#include "scratch_folder.h"
#include "stream_builder.h"
#include "worked_examples.h"

using namespace gst_test;

namespace {

// The name goes into the failure trace, so that a mismatch in a loop over streams says which one
// it was.
struct NamedStream {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> read_asset(const char* name) {
    const std::string path = std::string(QUEN_ASSETS_DIR) + "/" + name;
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // c is an int so that a 0xFF byte in the file stays distinct from EOF.
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// The record reader's fixtures (empty, incomplete, 0x7F everywhere), seeded
// random streams of every kind of segment, and the tune the player plays.
std::vector<NamedStream> fixture_streams() {
    std::vector<NamedStream> streams;
    for (const auto& fixture : worked_examples::kReaderFixtures)
        streams.push_back({fixture.what, fixture.stream});
    streams.push_back({"two records", worked_examples::kTwoRecords});
    for (uint32_t seed : {1u, 2u, 3u})
        streams.push_back({"random, seed " + std::to_string(seed),
                           stream_builder::random_records(seed, 300, 3000)});
    streams.push_back({"lorvane.quen", read_asset("lorvane.quen")});
    return streams;
}

// Sample offsets of the segment boundaries of a stream.
std::vector<uint64_t> segment_starts(const std::vector<uint8_t>& stream) {
    // A running sum of rendered sizes, not of durations, because the two can differ: a record of
    // duration 0 yields one sample, and a falling glide of odd duration yields one more than its
    // duration. There is one entry per segment and none for the end of the stream.
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (const NaiveSegment& s : naive_read_segments(stream)) {
        starts.push_back(at);
        at += naive_render_segment(s.previous_level, s.new_level, s.duration).size();
    }
    return starts;
}

// Cuts the half-open range of samples [first, end) out of a buffer of 16-bit samples, so
// slice(full, 1000, 5000) gives bytes 2000 to 9999. A range that starts at or past the end is
// empty.
std::vector<uint8_t> slice(const std::vector<uint8_t>& samples, uint64_t first, uint64_t end) {
    // The clamp lets SIZE_MAX stand for the end, and it must come before the doubling below, which
    // would wrap on such a value.
    end = std::min<uint64_t>(end, samples.size() / 2);
    if (first >= end) return {};
    return {samples.begin() + ptrdiff_t(2 * first), samples.begin() + ptrdiff_t(2 * end)};
}

// Gives a test a scratch folder and a started GStreamer. The tests that build a harness or a pad
// themselves depend on this SetUp; those using FilePipeline would start GStreamer in launch
// anyway, and the second call does no further setup.
class QuenDecTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        start_gstreamer();
    }
    // Calls with the default name share one path, so a test that loops over streams lets the
    // pipeline of one round go before it writes the file of the next.
    std::string stream_file(const std::vector<uint8_t>& bytes, const std::string& name = "in.quen") {
        write_file(dir + name, bytes);
        return dir + name;
    }
};

// Pushes the stream in pieces of `chunk` bytes into a harnessed quendec.
Pulled push_through(const std::vector<uint8_t>& stream, size_t chunk, GstHarness* h) {
    // The harness stays the caller's to tear down. An empty stream pushes no buffer at all, just
    // the EOS.
    Pulled pulled;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        // The last piece is whatever remains: 13 bytes in pieces of 3 go as 3, 3, 3, 3 and 1.
        const size_t n = std::min(chunk, stream.size() - at);
        // The harness takes ownership of the buffer with the push, so it is not released here.
        GstBuffer* buffer = gst_buffer_new_memdup(stream.data() + at, n);
        EXPECT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);
    }
    EXPECT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    // try_pull does not wait, so this loop counts on the output being queued by the time the EOS
    // push has returned.
    while (GstBuffer* buffer = gst_harness_try_pull(h)) {
        take_buffer(pulled, buffer);
        gst_buffer_unref(buffer);
    }
    // The harness queues events apart from buffers, so the record tells that a segment or an EOS
    // came, not where it stood among the buffers.
    while (GstEvent* event = gst_harness_try_pull_event(h)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) pulled.eos = true;
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment;
            gst_event_parse_segment(event, &segment);
            // The parsed pointer belongs to the event, so the segment is copied before the event
            // is released.
            pulled.segments.push_back(*segment);
        }
        gst_event_unref(event);
    }
    return pulled;
}

}  // namespace

// Each stream gets a pipeline of its own, and the naive decoder supplies both the bytes and the
// length to expect. A stream without samples has to pass as well: no buffers, an EOS and a length
// of 0 rather than a refused query.
TEST_F(QuenDecTest, PullModeGivesTheNaiveSamplesWithExactStampsAndLength) {
    for (const NamedStream& stream : fixture_streams()) {
        SCOPED_TRACE(stream.name);
        const std::vector<uint8_t> expected = naive_decode_samples(stream.bytes);
        FilePipeline p(stream_file(stream.bytes));
        ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        const Pulled pulled = p.pull();
        EXPECT_TRUE(pulled.eos);
        EXPECT_EQ(pulled.bytes, expected);
        expect_exact_stamps(pulled, 0);
        // Both start at -1, so a query that succeeds without writing its result cannot pass for a
        // length of 0.
        gint64 samples = -1, nanoseconds = -1;
        ASSERT_TRUE(gst_element_query_duration(p.decoder, GST_FORMAT_DEFAULT, &samples));
        ASSERT_TRUE(gst_element_query_duration(p.decoder, GST_FORMAT_TIME, &nanoseconds));
        // The naive output is in bytes, two to a sample.
        EXPECT_EQ(uint64_t(samples), expected.size() / 2);
        EXPECT_EQ(uint64_t(nanoseconds), time_of(expected.size() / 2));
        // A wait of 0 seconds looks only at what is already on the bus, and by now the stream has
        // ended, so an error posted on the way would be there.
        EXPECT_EQ(p.wait_message(GST_MESSAGE_ERROR, 0), nullptr);
    }
}

TEST_F(QuenDecTest, PushModeGivesTheSameSamplesHoweverTheBytesArrive) {
    for (const NamedStream& stream : fixture_streams()) {
        const std::vector<uint8_t> expected = naive_decode_samples(stream.bytes);
        // Records are four bytes long. Pieces of 1 split all of them, and pieces of 3 move the cut
        // through the record from one piece to the next, so a partial record must be carried over
        // between buffers. The last size sends the stream whole, with the maximum keeping it above
        // 0 for an empty one.
        for (size_t chunk : {size_t(1), size_t(3), size_t(4096), std::max<size_t>(stream.bytes.size(), 1)}) {
            SCOPED_TRACE(stream.name + ", pieces of " + std::to_string(chunk));
            GstHarness* h = gst_harness_new("quendec");
            // The caps have to be set before the first push, since they are what the element
            // negotiates its input on.
            gst_harness_set_src_caps_str(h, "audio/x-quen");
            const Pulled pulled = push_through(stream.bytes, chunk, h);
            EXPECT_TRUE(pulled.eos);
            EXPECT_EQ(pulled.bytes, expected);
            expect_exact_stamps(pulled, 0);
            // Fatal, because front() on an empty vector is undefined. It also demands a segment
            // from streams that give no samples.
            ASSERT_FALSE(pulled.segments.empty());
            EXPECT_EQ(pulled.segments.front().format, GST_FORMAT_TIME);
            EXPECT_EQ(pulled.segments.front().start, 0u);
            gst_harness_teardown(h);
        }
    }
}

TEST_F(QuenDecTest, PushModeIsNeitherTimedNorSeekable) {
    GstHarness* h = gst_harness_new("quendec");
    gst_harness_set_src_caps_str(h, "audio/x-quen");
    const std::vector<uint8_t> stream = stream_builder::random_records(5, 50, 2000);
    GstBuffer* buffer = gst_buffer_new_memdup(stream.data(), stream.size());
    // No EOS follows, so the stream is still open and its total cannot be known when the queries
    // below arrive.
    ASSERT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);

    GstPad* src = gst_element_get_static_pad(h->element, "src");
    for (GstFormat format : {GST_FORMAT_TIME, GST_FORMAT_DEFAULT}) {
        GstQuery* duration = gst_query_new_duration(format);
        EXPECT_FALSE(gst_pad_query(src, duration)) << "a length in push mode is a guess";
        gst_query_unref(duration);
        GstQuery* seeking = gst_query_new_seeking(format);
        // The two queries are refused in different ways: the duration query has to fail, while the
        // seeking query has to succeed and answer no.
        ASSERT_TRUE(gst_pad_query(src, seeking));
        // Starts as TRUE, so the expected FALSE must have been written by the answer.
        gboolean seekable = TRUE;
        gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
        EXPECT_FALSE(seekable);
        gst_query_unref(seeking);
    }
    gst_object_unref(src);
    // A seek is upstream's to do or refuse: it goes there unchanged, and
    // nothing is flushed here.
    const guint events_before = gst_harness_events_in_queue(h);
    // The seek enters at the harness's sink pad and travels up through the element. Had the
    // element acted on its flush flag, flush events would have joined the downstream queue counted
    // just before.
    gst_harness_push_upstream_event(h, gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
                                                          GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1));
    bool forwarded = false;
    // Other upstream events may be queued as well, so the loop drains them all and looks for a
    // seek among them.
    while (GstEvent* upstream = gst_harness_try_pull_upstream_event(h)) {
        forwarded = forwarded || GST_EVENT_TYPE(upstream) == GST_EVENT_SEEK;
        gst_event_unref(upstream);
    }
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(gst_harness_events_in_queue(h), events_before);
    gst_harness_teardown(h);
}

TEST_F(QuenDecTest, TagsNameTheCodecAndNoContainer) {
    GstHarness* h = gst_harness_new("quendec");
    gst_harness_set_src_caps_str(h, "audio/x-quen");
    const Pulled pulled = push_through(worked_examples::kTwoRecords, 8, h);
    ASSERT_FALSE(pulled.bytes.empty());
    bool tagged = false;
    GstPad* sinkpad = h->sinkpad;
    // A pad can hold several sticky tag events, so the index runs until none is returned. The loop
    // proves nothing if there are none, which is why the tagged flag is checked after it.
    for (guint i = 0;; ++i) {
        GstEvent* event = gst_pad_get_sticky_event(sinkpad, GST_EVENT_TAG, i);
        if (!event) break;
        GstTagList* tags;
        gst_event_parse_tag(event, &tags);
        gchar* codec = nullptr;
        if (gst_tag_list_get_string(tags, GST_TAG_AUDIO_CODEC, &codec)) {
            EXPECT_STREQ(codec, "Quen");
            tagged = true;
        }
        // The string is a copy owned by the test. Without a codec tag it is still null, which
        // g_free accepts.
        g_free(codec);
        EXPECT_EQ(gst_tag_list_get_tag_size(tags, GST_TAG_CONTAINER_FORMAT), 0u);
        // The tag list belongs to the event, so the event is released after the last look at it.
        gst_event_unref(event);
    }
    EXPECT_TRUE(tagged);
    gst_harness_teardown(h);
}

// A seek and what must follow it: the samples of the full decode from
// `first` up to `end` (exclusive; SIZE_MAX: to the end).
struct SeekCase {
    const char* why;
    GstFormat format;
    GstSeekType start_type;
    // In the units of format, samples or nanoseconds. With GST_SEEK_TYPE_END it is a distance from
    // the end: -100 lands on sample total - 100.
    int64_t start;
    int64_t stop;  // -1: the end
    // These two are sample indices whatever the format of the seek. A first equal to the total
    // means that nothing is left to play.
    uint64_t first;
    uint64_t end;
};

TEST_F(QuenDecTest, FlushingSeeksLandOnTheSampleInTimeAndInSamples) {
    const std::vector<uint8_t> stream = stream_builder::random_records(7, 300, 5000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    const uint64_t total = full.size() / 2;
    // The stream needs more than 150 segments for this index, and the boundary gives two cases: a
    // seek to a segment's first sample and one to the sample before it, which lies in the
    // preceding segment.
    const uint64_t boundary = segment_starts(stream)[150];
    const int64_t second = int64_t(GST_SECOND);
    // Keeps the fixed positions below inside the stream: the farthest is 2 s, sample 88200, and
    // this asks for more than 132300 samples.
    ASSERT_GT(total, 3 * kRate);
    // A time lands on the first sample stamped at or after it. Sample 12345 is stamped 279931972
    // ns, so a seek to that time gives 12345 and one to 279931973 gives 12346. A stop is
    // exclusive: 1.5 s to 2 s plays samples 66150 to 88199.
    const std::vector<SeekCase> cases = {
        {"back to the start", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, 0, -1, 0, SIZE_MAX},
        {"the second sample", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, 1, -1, 1, SIZE_MAX},
        {"the middle", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(total / 2), -1, total / 2, SIZE_MAX},
        {"a segment's first sample", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(boundary), -1, boundary,
         SIZE_MAX},
        {"the sample before it", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(boundary - 1), -1,
         boundary - 1, SIZE_MAX},
        {"the last sample", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(total - 1), -1, total - 1, SIZE_MAX},
        {"the end: nothing left", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(total), -1, total, SIZE_MAX},
        {"past the end: nothing left", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, int64_t(total + 99), -1, total,
         SIZE_MAX},
        {"a stop in samples", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_SET, 1000, 5000, 1000, 5000},
        {"100 samples before the end", GST_FORMAT_DEFAULT, GST_SEEK_TYPE_END, -100, -1, total - 100, SIZE_MAX},
        {"1 ns: the first sample at or after it", GST_FORMAT_TIME, GST_SEEK_TYPE_SET, 1, -1, 1, SIZE_MAX},
        {"exactly sample 12345's time", GST_FORMAT_TIME, GST_SEEK_TYPE_SET, int64_t(time_of(12345)), -1, 12345,
         SIZE_MAX},
        {"1 ns after it", GST_FORMAT_TIME, GST_SEEK_TYPE_SET, int64_t(time_of(12345)) + 1, -1, 12346,
         SIZE_MAX},
        {"one second", GST_FORMAT_TIME, GST_SEEK_TYPE_SET, second, -1, kRate, SIZE_MAX},
        {"1.5 s to 2 s", GST_FORMAT_TIME, GST_SEEK_TYPE_SET, second * 3 / 2, 2 * second, kRate * 3 / 2,
         2 * kRate},
    };
    // One pipeline serves all the cases, so each seek after the first also has to revive a stream
    // that has reached its end.
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A stop of -1 means no stop, even with the type SET, so the same call serves the cases
        // with and without one.
        ASSERT_TRUE(gst_element_seek(p.pipeline, 1.0, c.format,
                                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), c.start_type,
                                     c.start, GST_SEEK_TYPE_SET, c.stop));
        const Pulled pulled = p.pull();
        EXPECT_TRUE(pulled.eos);
        EXPECT_EQ(pulled.bytes, slice(full, c.first, c.end));
        expect_exact_stamps(pulled, c.first);
        // pull learns of segments from the samples it gets, so a seek to the end or past it leaves
        // none to check.
        if (!pulled.segments.empty()) {
            // The segment is in time even when the seek was in samples, and it starts at the stamp
            // of the sample landed on, not at the time asked for: 1 ns becomes 22675.
            EXPECT_EQ(pulled.segments.front().start, time_of(c.first));
            EXPECT_EQ(pulled.segments.front().time, time_of(c.first));
        }
        gint64 position = -1;
        ASSERT_TRUE(gst_element_query_position(p.decoder, GST_FORMAT_DEFAULT, &position));
        // After playing out, the position is where playback stopped: the exclusive stop if there
        // was one, else the total.
        EXPECT_EQ(uint64_t(position), std::min<uint64_t>(c.end, total));
    }
}

// What applications and players build (gst-play-1.0 among them): uridecodebin
// finds the type by the name and plugs quendec; playbin puts its own audio
// chain in front of the sink. The length and a seek through the pipeline
// are exact, and the samples pass on untouched.
TEST_F(QuenDecTest, ThroughUridecodebinAndPlaybinTheLengthAndSeeksAreExact) {
    // The launch lines and targets are plain function pointers, so the lambdas must stay without
    // captures. The target is a function because the total is known only once the stream has been
    // decoded.
    struct Case {
        const char* what;
        std::string (*launch)(const std::string& uri);
        uint32_t seed;
        uint64_t (*target)(uint64_t total);
        bool stamps_checked;  // playbin's own chain may stamp anew
    };
    const Case cases[] = {
        {"uridecodebin",
         [](const std::string& uri) {
             return "uridecodebin uri=\"" + uri + "\" ! appsink name=out sync=false max-buffers=2";
         },
         37, [](uint64_t total) { return total / 3 + 7; }, true},
        {"playbin",
         [](const std::string& uri) {
             return "playbin uri=\"" + uri + "\" audio-sink=\"appsink name=out sync=false max-buffers=2\"";
         },
         41, [](uint64_t total) { return total / 2 + 3; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> stream = stream_builder::random_records(c.seed, 200, 3000);
        const std::vector<uint8_t> full = naive_decode_samples(stream);
        const uint64_t total = full.size() / 2;
        FilePipeline p(FilePipeline::Launch{c.launch("file://" + stream_file(stream, "song.quen"))});
        // Reaching PAUSED means that data has arrived at the sink, so the bins have finished
        // choosing their elements. find_decoder needs that, and it is used because the launch
        // lines name no element dec, which leaves p.decoder null.
        ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        ASSERT_NE(p.find_decoder(), nullptr) << c.what << " did not plug quendec";
        gint64 nanoseconds = -1;
        // Asked of the whole pipeline, as an application would, so the answer has to come through
        // the bins unchanged.
        ASSERT_TRUE(gst_element_query_duration(p.pipeline, GST_FORMAT_TIME, &nanoseconds));
        EXPECT_EQ(uint64_t(nanoseconds), time_of(total));
        const uint64_t target = c.target(total);
        // time_of rounds down, yet the seek still lands on the target: neighbouring stamps lie at
        // least 22675 ns apart, so the sample before is stamped well below this time.
        ASSERT_TRUE(gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                            gint64(time_of(target))));
        ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        const Pulled pulled = p.pull();
        EXPECT_EQ(pulled.bytes, slice(full, target, SIZE_MAX));
        if (c.stamps_checked) expect_exact_stamps(pulled, target);
    }
}

TEST_F(QuenDecTest, AnHourStaysExactToItsLastSample) {
    // Records of 65 278 samples (the longest) for an hour and a little more.
    std::vector<uint8_t> stream;
    // 2433 x 65 278 is 158 821 374 samples, against 158 760 000 in an hour. Alternating the levels
    // 0 and 60000 makes every record after the first a full rise or fall.
    for (int i = 0; i < 2433; ++i) stream_builder::append_record(stream, (i % 2) * 60000, 65278);
    // Three kinds of segment only (0 -> 0, 0 -> 60000, 60000 -> 0): each
    // rendered once by the naive decoder for its count.
    std::map<std::tuple<int, int, int>, uint64_t> counts;
    uint64_t total = 0;
    for (const NaiveSegment& s : naive_read_segments(stream)) {
        const auto kind = std::make_tuple(s.previous_level, s.new_level, s.duration);
        // The count is rendered on the first meeting of a kind and looked up after that; rendering
        // all 2433 segments would give the same total far more slowly.
        if (!counts.count(kind)) counts[kind] = naive_render_segment(s.previous_level, s.new_level, s.duration).size();
        total += counts[kind];
    }
    // Confirms that the shortcut held: three renderings, for the first flat segment, the rises and
    // the falls.
    ASSERT_EQ(counts.size(), 3u);
    ASSERT_GT(total, 3600 * kRate);

    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    gint64 nanoseconds = -1;
    ASSERT_TRUE(gst_element_query_duration(p.decoder, GST_FORMAT_TIME, &nanoseconds));
    EXPECT_EQ(uint64_t(nanoseconds), time_of(total));
    // Skips to the last 100 000 samples, a little over two seconds, so the test need not pull the
    // hour. The accurate flag is not set, and the landing must be exact all the same.
    ASSERT_TRUE(gst_element_seek_simple(p.pipeline, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH,
                                        gint64(total - 100000)));
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    const Pulled pulled = p.pull();
    ASSERT_FALSE(pulled.stamps.empty());
    expect_exact_stamps(pulled, total - 100000);
    const Stamp& last = pulled.stamps.back();
    EXPECT_EQ(last.offset_end, total);
    // Time and duration add up to the time of the total, so no rounding has built up over the
    // hour.
    EXPECT_EQ(last.pts + last.duration, time_of(total));
}

TEST_F(QuenDecTest, QueriesAnswerInTimeAndInSamples) {
    const std::vector<uint8_t> stream = stream_builder::random_records(11, 100, 3000);
    const uint64_t total = naive_decode_samples(stream).size() / 2;
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    GstPad* src = gst_element_get_static_pad(p.decoder, "src");
    for (GstFormat format : {GST_FORMAT_TIME, GST_FORMAT_DEFAULT}) {
        SCOPED_TRACE(gst_format_get_name(format));
        // The range must come back in the format of the query: nanoseconds for time, samples for
        // the default format.
        const int64_t end = format == GST_FORMAT_TIME ? int64_t(time_of(total)) : int64_t(total);
        GstQuery* seeking = gst_query_new_seeking(format);
        ASSERT_TRUE(gst_pad_query(src, seeking));
        gboolean seekable = FALSE;
        gint64 from = -1, to = -1;
        gst_query_parse_seeking(seeking, nullptr, &seekable, &from, &to);
        EXPECT_TRUE(seekable);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, end);
        gst_query_unref(seeking);
    }
    struct Conversion {
        GstFormat from;
        int64_t value;
        GstFormat to;
        int64_t result;
    };
    // One sample lasts 22675.7 ns, stamped as 22675. The way back must give 1 although 22675 ns is
    // 0.99997 of a sample, so rounding down in both directions would fail the last case.
    for (const Conversion& c : std::vector<Conversion>{
             {GST_FORMAT_DEFAULT, 44100, GST_FORMAT_TIME, int64_t(GST_SECOND)},
             {GST_FORMAT_DEFAULT, 1, GST_FORMAT_TIME, 22675},
             {GST_FORMAT_TIME, int64_t(GST_SECOND), GST_FORMAT_DEFAULT, 44100},
             {GST_FORMAT_TIME, 22675, GST_FORMAT_DEFAULT, 1},
         }) {
        gint64 result = -1;
        EXPECT_TRUE(gst_pad_query_convert(src, c.from, c.value, c.to, &result));
        EXPECT_EQ(result, c.result) << c.value;
    }
    gint64 ignored;
    // A format the element has no conversion for must be refused; the result is not looked at.
    EXPECT_FALSE(gst_pad_query_convert(src, GST_FORMAT_TIME, 1, GST_FORMAT_PERCENT, &ignored));
    gst_object_unref(src);
}

TEST_F(QuenDecTest, AFlushingSeekInPausedPrerollsTheNewPosition) {
    const std::vector<uint8_t> stream = stream_builder::random_records(13, 100, 3000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(gst_element_seek_simple(p.pipeline, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH, 4321));
    // The flush makes the sink lose its preroll, so asking for PAUSED again waits until a buffer
    // from the new position has arrived.
    ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    GstSample* preroll = gst_app_sink_try_pull_preroll(GST_APP_SINK(p.sink), 10 * GST_SECOND);
    ASSERT_NE(preroll, nullptr);
    EXPECT_EQ(GST_BUFFER_OFFSET(gst_sample_get_buffer(preroll)), 4321u);
    gst_sample_unref(preroll);
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // Looking at the preroll did not consume it: the appsink hands the same buffer out again as
    // its first sample, so the bytes still begin at sample 4321.
    const Pulled pulled = p.pull();
    EXPECT_EQ(pulled.bytes, slice(full, 4321, SIZE_MAX));
}

TEST_F(QuenDecTest, ANonFlushingSeekFollowsTheBufferInFlight) {
    const std::vector<uint8_t> stream = stream_builder::random_records(17, 400, 5000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    const uint64_t target = full.size() / 2 / 3;
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // One buffer proves that the stream is running. With the test no longer pulling, the appsink
    // fills up and the element is held in a push, which is the situation the seek has to meet.
    Pulled before = p.pull(1);
    ASSERT_EQ(before.stamps.size(), 1u);
    // The seek waits for the buffer being pushed, which the test must keep
    // pulling for: it runs on a thread of its own, and the test pulls on
    // once the seek has reached the element, long before the stream ends.
    std::atomic<bool> arrived{false};
    GstPad* src = gst_element_get_static_pad(p.decoder, "src");
    // The probe runs on the thread that sends the seek, hence the atomic flag. It lets the event
    // pass and stays on the pad, which the element keeps alive after the unref below.
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer flag) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEEK)
                static_cast<std::atomic<bool>*>(flag)->store(true);
            return GST_PAD_PROBE_OK;
        },
        &arrived, nullptr);
    gst_object_unref(src);
    bool sought = false;
    std::thread seeker([&] {
        // Without the flush flag nothing queued is dropped, so samples of the old segment still
        // come out ahead of the new one.
        sought = gst_element_seek(p.pipeline, 1.0, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_NONE, GST_SEEK_TYPE_SET,
                                  gint64(target), GST_SEEK_TYPE_NONE, -1);
    });
    // Waits up to about a second for the seek to reach the pad before pulling again.
    for (int i = 0; i < 1000 && !arrived; ++i) g_usleep(1000);
    // Not fatal on purpose: returning here would destroy a thread that has not been joined, which
    // ends the process.
    EXPECT_TRUE(arrived);
    Pulled after = p.pull();
    // sought is a plain bool written by the other thread, so it may be read only after the join.
    seeker.join();
    EXPECT_TRUE(sought);
    EXPECT_TRUE(after.eos);
    ASSERT_FALSE(after.segments.empty());
    // The last segment, since the samples pulled before it may still belong to the old one.
    const GstSegment& fresh = after.segments.back();
    EXPECT_EQ(fresh.start, time_of(target)) << "no new segment after the seek";
    // The running time goes on from where the old segment stopped.
    EXPECT_GT(fresh.base, 0u);
    // The buffers of the new segment: the first starts at the target.
    const auto first_new = std::find_if(after.stamps.begin(), after.stamps.end(),
                                        [&](const Stamp& s) { return s.offset == target && s.discont; });
    ASSERT_NE(first_new, after.stamps.end());
    size_t byte = 0;
    // take_buffer appends bytes and stamps in step, so the sizes of the earlier buffers add up to
    // the new segment's place in the bytes.
    for (auto s = after.stamps.begin(); s != first_new; ++s) byte += s->bytes;
    const std::vector<uint8_t> tail(after.bytes.begin() + ptrdiff_t(byte), after.bytes.end());
    EXPECT_EQ(tail, slice(full, target, SIZE_MAX));
}

TEST_F(QuenDecTest, ASegmentSeekEndsWithSegmentDoneNotEos) {
    const std::vector<uint8_t> stream = stream_builder::random_records(19, 100, 3000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(gst_element_seek(p.pipeline, 1.0, GST_FORMAT_DEFAULT,
                                 GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT), GST_SEEK_TYPE_SET,
                                 2000, GST_SEEK_TYPE_SET, 30000));
    // Nothing is pulled until the message has come, so the range of 28 000 samples has to be small
    // enough to go down without the test's help. A much longer one would fill the appsink and hold
    // the element up.
    GstMessage* done = p.wait_message(GST_MESSAGE_SEGMENT_DONE, 10);
    ASSERT_NE(done, nullptr);
    GstFormat format;
    gint64 position;
    gst_message_parse_segment_done(done, &format, &position);
    EXPECT_EQ(format, GST_FORMAT_TIME);
    // The position is in time although the seek was in samples: the exclusive stop, sample 30000,
    // is 680272108 ns.
    EXPECT_EQ(uint64_t(position), time_of(30000));
    gst_message_unref(done);
    // No EOS is due after a segment seek, so pull must end quietly after a second without a sample
    // instead of reporting a failure.
    const Pulled pulled = p.pull(SIZE_MAX, /*until_eos=*/false);
    EXPECT_EQ(pulled.bytes, slice(full, 2000, 30000));
    EXPECT_FALSE(gst_app_sink_is_eos(GST_APP_SINK(p.sink)));
}

TEST_F(QuenDecTest, SeeksItCannotDoAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> stream = stream_builder::random_records(23, 100, 3000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    GstPad* src = gst_element_get_static_pad(p.decoder, "src");
    struct Refused {
        const char* why;
        double rate;
        GstFormat format;
    };
    for (const Refused& r : {Refused{"backwards", -1.0, GST_FORMAT_TIME},
                             Refused{"in bytes", 1.0, GST_FORMAT_BYTES},
                             Refused{"in percent", 1.0, GST_FORMAT_PERCENT}}) {
        SCOPED_TRACE(r.why);
        // Sent straight to the decoder's pad, so the refusal is the element's own and no other
        // element can convert or answer the seek first. The flush flag is set to show that a
        // refused seek does not flush either.
        EXPECT_FALSE(gst_pad_send_event(src, gst_event_new_seek(r.rate, r.format, GST_SEEK_FLAG_FLUSH,
                                                                GST_SEEK_TYPE_SET, 10, GST_SEEK_TYPE_NONE, -1)));
    }
    gst_object_unref(src);
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    // The full decode from sample 0 shows that none of the refused seeks moved the position or
    // dropped a buffer.
    EXPECT_EQ(p.pull().bytes, full);
}

TEST_F(QuenDecTest, AFasterRateIsTheSinksToKeepTheSamplesStayTheSame) {
    const std::vector<uint8_t> stream = stream_builder::random_records(31, 100, 3000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    FilePipeline p(stream_file(stream));
    ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(gst_element_seek(p.pipeline, 2.0, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 100,
                                 GST_SEEK_TYPE_SET, -1));
    const Pulled pulled = p.pull();
    ASSERT_FALSE(pulled.segments.empty());
    // The rate travels in the segment for the sink to apply. Samples, stamps and durations stay
    // those of normal speed, as the next two checks demand.
    EXPECT_EQ(pulled.segments.front().rate, 2.0);
    EXPECT_EQ(pulled.bytes, slice(full, 100, SIZE_MAX));
    expect_exact_stamps(pulled, 100);
}

TEST_F(QuenDecTest, NotNegotiatedIsAnErrorAndEndsTheStream) {
    FilePipeline p(stream_file(worked_examples::kTwoRecords), "capsfilter name=filter");
    // Caps set after linking, so that only the stream's caps meet them.
    GstElement* filter = gst_bin_get_by_name(GST_BIN(p.pipeline), "filter");
    // The stream runs at 44100 samples a second, so no caps can satisfy both sides.
    GstCaps* caps = gst_caps_from_string("audio/x-raw, rate=48000");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(filter);
    // Set directly and not through p.set_state, because this pipeline is not expected to reach
    // PLAYING: what counts is the message on the bus.
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
    GstMessage* error = p.wait_message(GST_MESSAGE_ERROR, 10);
    ASSERT_NE(error, nullptr);
    GError* gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    // The error must come from the decoder itself, not merely from an element that noticed the
    // stream had stopped.
    EXPECT_EQ(GST_MESSAGE_SRC(error), GST_OBJECT(p.decoder));
    // Either error is accepted: a general stream failure or a negotiation error.
    EXPECT_TRUE(g_error_matches(gerror, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED) ||
                g_error_matches(gerror, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION))
        << gerror->message;
    g_error_free(gerror);
    gst_message_unref(error);
}

// A bin may link the decoder's pad only after the decoder has started to
// stream (decodebin exposes its own pad a moment later): a sink linked
// 200 ms late still gets every sample and the end. A pad never linked is
// an error within seconds, not a pipeline that waits for good.
TEST_F(QuenDecTest, APadLinkedLateGetsEverySampleAndOneNeverLinkedFails) {
    const std::string path = stream_file(worked_examples::kTwoRecords);
    for (const bool link_late : {true, false}) {
        SCOPED_TRACE(link_late ? "linked late" : "never linked");
        GError* parse_error = nullptr;
        // Built without FilePipeline, which looks for a sink named out; here the decoder's source
        // pad has to start unlinked.
        GstElement* pipeline =
            gst_parse_launch(("filesrc location=\"" + path + "\" ! quendec name=dec").c_str(), &parse_error);
        ASSERT_NE(pipeline, nullptr) << parse_error->message;
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // Gives the decoder time to start streaming and to meet its unlinked pad before the sink
        // appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (link_late) {
            GstElement* sink = gst_element_factory_make("appsink", nullptr);
            g_object_set(sink, "sync", FALSE, nullptr);
            // The bin takes over the new sink's floating reference, so the pointer is good while
            // the pipeline lives and is not released separately.
            gst_bin_add(GST_BIN(pipeline), sink);
            GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
            ASSERT_TRUE(gst_element_link(decoder, sink));
            gst_object_unref(decoder);
            // An element added to a running pipeline stays in its own state until told otherwise,
            // so the sink has to be brought up to the pipeline's state before it accepts data.
            gst_element_sync_state_with_parent(sink);
            Pulled pulled;
            while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
                take_buffer(pulled, gst_sample_get_buffer(sample));
                gst_sample_unref(sample);
            }
            // The loop above ends on EOS and on a timeout alike, and this tells the two apart.
            EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
            EXPECT_EQ(pulled.bytes, naive_decode_samples(worked_examples::kTwoRecords));
            // Does not wait: the stream is over, so an error raised while the pad was unlinked
            // would already be on the bus.
            GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            EXPECT_EQ(error, nullptr);
            if (error) gst_message_unref(error);
        } else {
            GstMessage* error = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
            ASSERT_NE(error, nullptr);
            GError* gerror = nullptr;
            gst_message_parse_error(error, &gerror, nullptr);
            EXPECT_TRUE(g_error_matches(gerror, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED)) << gerror->message;
            g_error_free(gerror);
            gst_message_unref(error);
        }
        // Both cases end here: the pipeline has to be in NULL before its last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }
}

TEST_F(QuenDecTest, StoppingOrSeekingWhileStreamingNeverHangs) {
    std::vector<uint8_t> stream;
    // 400 long records make about 24 million samples, some nine minutes, so the stream is still
    // running whenever a seek or the stop arrives. The product spreads the levels (0, 7919, 15838,
    // and 6271 after the first wrap) and the remainder keeps them below the highest storable
    // level, 65278.
    for (int i = 0; i < 400; ++i) stream_builder::append_record(stream, (i * 7919) % 65000, 60000);
    const std::vector<uint8_t> full = naive_decode_samples(stream);
    // Repeated because the outcome depends on how the threads happen to meet.
    for (int round = 0; round < 3; ++round) {
        FilePipeline p(stream_file(stream));
        ASSERT_EQ(p.set_state(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
        // Flushing seeks while the task is pushing, each answered at once.
        for (int i = 0; i < 20; ++i) {
            // Pulling one buffer first shows that the stream flows again after the previous seek;
            // a hang would show up as pull's 10 s failure.
            ASSERT_EQ(p.pull(1).stamps.size(), 1u);
            // The targets lie about a million samples apart, and the remainder keeps them inside
            // the stream.
            ASSERT_TRUE(gst_element_seek_simple(p.pipeline, GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH,
                                                gint64(i * 1000003 % (full.size() / 2))));
        }
        const Pulled pulled = p.pull(3);
        ASSERT_FALSE(pulled.stamps.empty());
        const uint64_t first = pulled.stamps.front().offset;
        // The samples to compare are chosen by the offset the buffer claims, so this checks that
        // stamp and content agree after the run of seeks.
        EXPECT_EQ(slice(pulled.bytes, 0, 100), slice(full, first, first + 100));
        // The destructor stops the pipeline mid-stream and checks it stopped.
    }
}

// A source pad that serves a stream in pull mode and fails after a byte.
struct FailingUpstream {
    // The callbacks are static because GStreamer takes plain functions; they find this object
    // through the pad's private pointer, so it must outlive the streaming.
    std::vector<uint8_t> bytes;
    uint64_t fail_at;

    static GstFlowReturn getrange(GstPad* pad, GstObject*, guint64 offset, guint length, GstBuffer** out) {
        auto* self = static_cast<FailingUpstream*>(gst_pad_get_element_private(pad));
        // A read that would cross fail_at is refused whole, not shortened: with a limit of 50000,
        // 4096 bytes from 45056 are served and 4096 from 49152 are an error. The test comes before
        // the EOS check, so the failure wins where both apply.
        if (offset + length > self->fail_at) return GST_FLOW_ERROR;
        if (offset >= self->bytes.size()) return GST_FLOW_EOS;
        // A read across the end of the bytes comes back short, and the next one beyond it gets
        // EOS.
        const size_t n = std::min<size_t>(length, self->bytes.size() - offset);
        *out = gst_buffer_new_memdup(self->bytes.data() + offset, n);
        return GST_FLOW_OK;
    }
    static gboolean query(GstPad* pad, GstObject* parent, GstQuery* query) {
        if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING) return gst_pad_query_default(pad, parent, query);
        // Offers random access with reads of at least one byte, no upper limit and no alignment.
        // Pull is the single mode listed, which leads the element to fetch the data itself.
        gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
        gst_query_add_scheduling_mode(query, GST_PAD_MODE_PULL);
        return TRUE;
    }
    // There is nothing to start or stop: getrange runs on the thread of whoever pulls.
    static gboolean activate_mode(GstPad*, GstObject*, GstPadMode, gboolean) { return TRUE; }
};

TEST_F(QuenDecTest, AnUpstreamReadErrorIsReported) {
    FailingUpstream upstream{stream_builder::random_records(29, 20000, 200), 50000};
    // The stream must reach past the failing byte, or it would end in a normal EOS before any
    // error.
    ASSERT_GT(upstream.bytes.size(), upstream.fail_at);
    GstPad* pad = gst_pad_new("src", GST_PAD_SRC);
    gst_pad_set_element_private(pad, &upstream);
    gst_pad_set_getrange_function(pad, FailingUpstream::getrange);
    gst_pad_set_query_function(pad, FailingUpstream::query);
    gst_pad_set_activatemode_function(pad, FailingUpstream::activate_mode);

    // Linked before the harness starts the element, so that it pulls.
    GstElement* decoder = gst_element_factory_make("quendec", nullptr);
    // There is no pipeline here to supply a bus, so the element gets one of the test's own to post
    // its error on.
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(decoder, bus);
    GstPad* sinkpad = gst_element_get_static_pad(decoder, "sink");
    ASSERT_EQ(gst_pad_link(pad, sinkpad), GST_PAD_LINK_OK);
    // The null pad name keeps the harness off the sink side, which is already linked to the
    // failing pad; it attaches to the source pad alone and starts the element.
    GstHarness* h = gst_harness_new_with_element(decoder, nullptr, "src");

    GstMessage* error = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(GST_MESSAGE_SRC(error), GST_OBJECT(decoder));
    gst_message_unref(error);
    // The stream ends downstream as well.
    bool eos = false;
    // Polls for about a second at most, since the EOS comes from the streaming thread and may
    // trail the error message. Other events use up a round each without the sleep.
    for (int i = 0; i < 100 && !eos; ++i) {
        GstEvent* event = gst_harness_try_pull_event(h);
        if (!event) {
            g_usleep(10000);
            continue;
        }
        eos = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
        gst_event_unref(event);
    }
    EXPECT_TRUE(eos);

    gst_element_set_bus(decoder, nullptr);
    // Stops the element, and with it the calls into upstream, before the pad is unlinked and
    // released and the object on the stack goes away.
    gst_harness_teardown(h);
    gst_pad_unlink(pad, sinkpad);
    gst_object_unref(sinkpad);
    gst_object_unref(pad);
    gst_object_unref(bus);
    gst_object_unref(decoder);
}

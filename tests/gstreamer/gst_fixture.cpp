/*
 * Starts GStreamer once on a private registry, runs a pipeline around quendec and records what
 * comes out of it. Both constructors go through launch, which starts GStreamer before parsing and
 * stores references that the destructor returns after stopping the pipeline. pull hands samples to
 * take_buffer, which appends bytes and stamps in step, and expect_exact_stamps later compares that
 * record with time_of. A fatal assertion in these helpers returns from the helper, not from the
 * test that called it.
 */
#include "gst_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace gst_test {

namespace {

// Global because an atexit handler takes no arguments; built before the handler is registered, it
// is destroyed after the handler has run.
std::string registry_dir;

void remove_registry() {
    std::remove((registry_dir + "/registry.bin").c_str());
    // rmdir takes an empty folder only, so the registry file has to go first.
    rmdir(registry_dir.c_str());
}

}  // namespace

void start_gstreamer() {
    // The static's initialiser runs once per process; later calls reuse its result, a failure
    // included.
    static const bool started = [] {
        std::string pattern = testing::TempDir() + "quen_gst_registry_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        registry_dir = pattern;
        std::atexit(remove_registry);
        // The variables must be in place before gst_init_check, which loads the registry and scans
        // the plugin path.
        setenv("GST_REGISTRY", (registry_dir + "/registry.bin").c_str(), 1);
        setenv("GST_PLUGIN_PATH", QUEN_GST_PLUGIN_DIR, 1);
        // Plugins are loaded into this process to be registered, not into a
        // scanner of GStreamer's: one built with the sanitizers needs their
        // runtime, which this process has.
        setenv("GST_REGISTRY_FORK", "no", 1);
        return bool(gst_init_check(nullptr, nullptr, nullptr));
    }();
    ASSERT_TRUE(started);
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "quendec");
    ASSERT_NE(feature, nullptr) << "quendec is not in " << QUEN_GST_PLUGIN_DIR;
    GstPlugin* plugin = gst_plugin_feature_get_plugin(feature);
    const std::string file = gst_plugin_get_filename(plugin);
    gst_object_unref(plugin);
    gst_object_unref(feature);
    // rfind at position 0 tests for a prefix: a quendec installed elsewhere on the machine fails
    // here instead of being tested by mistake.
    ASSERT_EQ(file.rfind(QUEN_GST_PLUGIN_DIR, 0), 0u) << "quendec comes from " << file;
}

void take_buffer(Pulled& pulled, GstBuffer* buffer) {
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    pulled.bytes.insert(pulled.bytes.end(), map.data, map.data + map.size);
    pulled.stamps.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer), GST_BUFFER_OFFSET(buffer),
                             GST_BUFFER_OFFSET_END(buffer), map.size,
                             GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)});
    gst_buffer_unmap(buffer, &map);
}

void expect_exact_stamps(const Pulled& pulled, uint64_t first) {
    uint64_t next = first;
    for (size_t i = 0; i < pulled.stamps.size(); ++i) {
        const Stamp& s = pulled.stamps[i];
        SCOPED_TRACE("buffer " + std::to_string(i));
        ASSERT_EQ(s.offset, next);
        ASSERT_EQ(s.offset_end - s.offset, s.bytes / 2);
        ASSERT_EQ(s.bytes % 2, 0u);
        ASSERT_GT(s.bytes, 0u);
        ASSERT_EQ(s.pts, time_of(s.offset));
        // The difference of two rounded times, not a rounded length: a buffer from sample 1 to
        // sample 2 lasts 45351 - 22675 = 22676 ns, though time_of(1) is 22675, so neighbours meet
        // without a gap.
        ASSERT_EQ(s.duration, time_of(s.offset_end) - time_of(s.offset));
        ASSERT_EQ(s.discont, i == 0);
        next = s.offset_end;
    }
}

FilePipeline::FilePipeline(const std::string& path, const std::string& filter) {
    launch("filesrc location=\"" + path + "\" ! quendec name=dec ! " + (filter.empty() ? "" : filter + " ! ") +
           "appsink name=out sync=false max-buffers=2");
}

FilePipeline::FilePipeline(const Launch& launch_line) { launch(launch_line.description); }

void FilePipeline::launch(const std::string& description) {
    start_gstreamer();
    GError* error = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &error);
    // A parse error can come along with a partly built pipeline, so it is reported here and the
    // null check stays separate.
    if (error) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
    }
    if (!pipeline) return;
    decoder = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // playbin holds its sink as a property until it plugs it.
    if (!sink && g_object_class_find_property(G_OBJECT_GET_CLASS(pipeline), "audio-sink"))
        g_object_get(pipeline, "audio-sink", &sink, nullptr);
}

GstElement* FilePipeline::find_decoder() {
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "quendec")
            found = element;
        // Drops the iterator's reference; found stays valid because its bin still owns it.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

FilePipeline::~FilePipeline() {
    if (!pipeline) return;
    EXPECT_EQ(set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    if (decoder) gst_object_unref(decoder);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

GstStateChangeReturn FilePipeline::set_state(GstState state) {
    GstStateChangeReturn ret = gst_element_set_state(pipeline, state);
    // A change still under way after 10 s comes back as ASYNC, which callers see as not SUCCESS.
    if (ret == GST_STATE_CHANGE_ASYNC)
        ret = gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    return ret;
}

Pulled FilePipeline::pull(size_t max_buffers, bool until_eos) {
    Pulled pulled;
    while (pulled.stamps.size() < max_buffers) {
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink), (until_eos ? 10 : 1) * GST_SECOND);
        if (!sample) {
            // No sample means either the end or a timeout, and the appsink's EOS flag tells which.
            pulled.eos = gst_app_sink_is_eos(GST_APP_SINK(sink));
            if (!pulled.eos && until_eos) ADD_FAILURE() << "no sample and no EOS within 10 s";
            break;
        }
        const GstSegment* segment = gst_sample_get_segment(sample);
        if (segment && (pulled.segments.empty() || !gst_segment_is_equal(segment, &pulled.segments.back())))
            pulled.segments.push_back(*segment);
        take_buffer(pulled, gst_sample_get_buffer(sample));
        // Segment and buffer are borrowed from the sample, so it is released after both have been
        // copied.
        gst_sample_unref(sample);
    }
    return pulled;
}

GstMessage* FilePipeline::wait_message(GstMessageType types, double seconds) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Messages of other types met on the way are discarded, and 0 seconds just polls. The caller
    // owns the result.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(seconds * GST_SECOND), types);
    gst_object_unref(bus);
    return message;
}

}  // namespace gst_test

// Under the leak checker: what libraries allocate once for good while the
// dynamic loader starts them (GLib does) is not a leak of ours. Telling it
// apart needs whole call stacks, which libraries built without frame
// pointers give only to the slow unwinder.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

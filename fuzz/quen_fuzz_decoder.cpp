// libFuzzer entry for many short streams.
#include "stream_checks.h"

namespace {

// Each input is decoded five ways at tens of nanoseconds a sample under the
// sanitizers; 2^14 samples keep a run near a millisecond, so that the fuzzer
// explores many streams. The decoders render on the caller's thread: helper
// threads cost more to set up than such short streams take to render, and
// quen_fuzz_decoder_long asks for them.
const quen::fuzz::CheckOptions kOptions = {
    .max_samples = 1u << 14, .naive_max_bytes = 1024, .chunked_threads = 0, .refusing_threads = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quen::fuzz::check_stream_or_abort(data, size, kOptions);
    return 0;
}

// libFuzzer entry for streams long enough to span several of the decoder's
// chunks: up to 2^18 samples (and 64 KiB of input, see run-fuzz.sh). It
// reaches segments split between chunks, the ring of chunks and the helper
// threads, at far fewer runs a second.
#include "stream_checks.h"

namespace {

const quen::fuzz::CheckOptions kOptions = {.max_samples = 1u << 18,
                                           .naive_max_bytes = 1u << 16,
                                           .chunked_threads = 3,
                                           .refusing_threads = 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quen::fuzz::check_stream_or_abort(data, size, kOptions);
    return 0;
}

// The streaming decoder: a Chunker feeding a RenderScheduler.
#include <quen/decoder.h>

#include <algorithm>

#include "chunker.h"
#include "processors.h"
#include "render_scheduler.h"

namespace quen {

struct Decoder::Parts {
    Parts(SampleSink& sink, unsigned render_threads)
        : scheduler(sink, render_threads), chunker(scheduler.first_chunk(), scheduler) {}
    // Declared before the chunker, whose constructor needs the scheduler's first chunk and keeps a
    // reference to the scheduler.
    RenderScheduler scheduler;
    Chunker chunker;
};

namespace {

// The scheduler's view of one of the decoder's calls, however it ends.
class Call {
public:
    explicit Call(RenderScheduler& scheduler) : scheduler_(scheduler) { scheduler_.begin_call(); }
    ~Call() { scheduler_.end_call(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    RenderScheduler& scheduler_;
};

}  // namespace

unsigned Decoder::default_render_threads() {
    const unsigned processors = usable_processors();
    // Leaves one processor to the feeding thread: 4 give 3 helpers, 16 give 8. The test for 0 or 1
    // also keeps the unsigned subtraction from wrapping.
    return processors <= 1 ? 0 : std::min(processors - 1, 8u);
}

Decoder::Decoder(SampleSink& sink) : Decoder(sink, default_render_threads()) {}

Decoder::Decoder(SampleSink& sink, unsigned render_threads)
    : parts_(std::make_unique<Parts>(sink, render_threads)) {}

Decoder::~Decoder() = default;

bool Decoder::feed(const uint8_t* data, size_t size) {
    if (failed_) return false;
    const Call call(parts_->scheduler);
    failed_ = true;  // stays so if the sink throws
    failed_ = !parts_->chunker.feed(data, size);
    return !failed_;
}

bool Decoder::finish() {
    if (failed_) return false;
    const Call call(parts_->scheduler);
    failed_ = true;
    // The chunker first hands over its partly filled chunk; if the queue stops it there, the
    // scheduler's finish() is not called and the decoder stays failed.
    failed_ = !(parts_->chunker.finish() && parts_->scheduler.finish());
    return !failed_;
}

// Counted as the chunker takes segments, so before finish() this can include samples of a chunk
// not yet handed over.
uint64_t Decoder::samples_written() const { return parts_->chunker.samples(); }

}  // namespace quen

// Keeping the feeding thread on one processor (see caller_processor.h).
#include "caller_processor.h"

#include "helper_pool.h"

namespace quen {

void CallerProcessor::stay() {
#ifdef __linux__
    if (staying_) return;
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof mask_, &mask_) != 0 || !CPU_ISSET(here, &mask_)) return;
    // A thread that moved between calls takes its new processor.
    if (processor_ != here) {
        end_stream();
        if (!HelperPool::shared().keep_off(here, mask_)) return;
        processor_ = here;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    staying_ = sched_setaffinity(0, sizeof one, &one) == 0;
#endif
}

void CallerProcessor::leave() {
#ifdef __linux__
    if (!staying_) return;
    staying_ = false;
    (void)sched_setaffinity(0, sizeof mask_, &mask_);
#endif
}

void CallerProcessor::end_stream() {
    leave();
    if (processor_ < 0) return;
    HelperPool::shared().allow(processor_);
    processor_ = -1;
}

}  // namespace quen

// The record reader: turns stream bytes into segments.
//
// Every byte with an index contributes it; four indices make a record (level
// low, level high, duration low, duration high). The byte 0x7F has no index:
// inside a record it is skipped, at a record boundary it renders one more
// segment with the last record's duration (a stretch at the current level).
#pragma once

#include <cstdint>

#include "byte_map.h"

namespace quen {

class RecordReader {
public:
    // Takes one byte; calls on_segment(previous_level, new_level, duration)
    // when it completes a segment.
    template <class OnSegment>
    void take(uint8_t byte, OnSegment&& on_segment) {
        const int index = kIndexOfByte[byte];
        if (index == kNoIndex) {
            if (position_ == 0) end_segment(on_segment);
            return;
        }
        last_index_ = index;
        switch (++position_) {
        case 1: level_low_ = index; break;
        case 2: new_level_ = index * 256 + level_low_; break;
        case 3: duration_low_ = index; break;
        default: end_segment(on_segment); break;
        }
    }

    // Takes the four bytes of a whole record none of which is 0x7F, with no
    // record pending: the same as taking them one by one, in one step.
    template <class OnSegment>
    void take_record(const uint8_t* bytes, OnSegment&& on_segment) {
        level_low_ = kIndexOfByte[bytes[0]];
        new_level_ = kIndexOfByte[bytes[1]] * 256 + level_low_;
        duration_low_ = kIndexOfByte[bytes[2]];
        last_index_ = kIndexOfByte[bytes[3]];
        end_segment(on_segment);
    }

    // True when one to three bytes of a record are pending (they are dropped
    // at the end of the stream).
    bool record_pending() const { return position_ != 0; }

private:
    template <class OnSegment>
    void end_segment(OnSegment& on_segment) {
        on_segment(previous_level_, new_level_, last_index_ * 256 + duration_low_);
        previous_level_ = new_level_;
        position_ = 0;
    }

    int position_ = 0;
    int last_index_ = 1;
    int level_low_ = 0;
    int new_level_ = 1;
    int previous_level_ = 0;
    // Starts at 0 in every conversion, so the same stream always gives the
    // same samples, even one that begins with 0x7F.
    int duration_low_ = 0;
};

}  // namespace quen

/*
 * Checks the path from a written tune to playable segments. A note name becomes a key number and
 * then a frequency, parse_notes turns lines of text into events with a pitch, a length in seconds
 * and a source line, and render_tune turns those events into level and duration segments. The
 * rendering tests feed parsed text straight into render_tune, so a parser fault can show up there
 * too. Sample counts assume 44100 samples per second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "notes.h"
#include "records.h"

namespace quen::tools {
namespace {

TEST(NoteNames, GiveKeysAndEqualTemperedFrequencies) {
    struct Case {
        const char* name;
        int key;
        double frequency;
    };
    // Frequencies from the usual concert-pitch table.
    const Case cases[] = {
        {"A4", 69, 440.0},   {"A3", 57, 220.0},    {"C4", 60, 261.626}, {"C#4", 61, 277.183},
        {"Db4", 61, 277.183}, {"Bb3", 58, 233.082}, {"B#3", 60, 261.626}, {"Cb4", 59, 246.942},
        {"E5", 76, 659.255}, {"C7", 96, 2093.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(note_key(c.name), c.key);
        EXPECT_NEAR(key_frequency(c.key), c.frequency, 0.001);
    }
    for (const char* word : {"", "A", "H4", "a4", "A#", "Ax4", "A44", "#4", "rest"}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(note_key(word).has_value());
    }
}

TEST(NotesParser, ReadsTempoNotesRestsAndComments) {
    const std::string text =
        "#a comment line\n"
        "\n"
        "tempo 60\n"
        "A4 1    #one second\r\n"
        "  rest\t0.5\n"
        "tempo 120\n"
        "C#5 2\n"
        "E4 .25";  // no final newline
    const std::vector<NoteEvent> events = parse_notes(text);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_DOUBLE_EQ(events[0].frequency, 440.0);
    EXPECT_DOUBLE_EQ(events[0].seconds, 1.0);
    EXPECT_EQ(events[0].line, 4);
    // A rest is an event with frequency zero, so it keeps its length in the tune.
    EXPECT_EQ(events[1].frequency, 0.0);
    EXPECT_DOUBLE_EQ(events[1].seconds, 0.5);
    EXPECT_EQ(events[1].line, 5);
    EXPECT_NEAR(events[2].frequency, 554.365, 0.001);
    EXPECT_DOUBLE_EQ(events[2].seconds, 1.0);  // two beats at 120 per minute
    EXPECT_EQ(events[2].line, 7);
    EXPECT_DOUBLE_EQ(events[3].seconds, 0.125);
    EXPECT_EQ(events[3].line, 8);
}

TEST(NotesParser, RejectsFaultyLinesNamingTheLine) {
    struct Case {
        const char* text;
        int line;
        const char* message_part;
    };
    const Case cases[] = {
        {"C4 1\nH4 1\n", 2, "'H4' is not a note"},
        {"C4 1\nC4\n", 2, "needs a length"},
        {"C4 0\n", 1, "'0' is not a length"},
        {"C4 -1\n", 1, "'-1' is not a length"},
        {"C4 1x\n", 1, "'1x' is not a length"},
        {"C4 nan\n", 1, "'nan' is not a length"},
        {"C4 65\n", 1, "'65' is not a length"},
        {"C4 1 loud\n", 1, "unexpected 'loud'"},
        {"rest\n", 1, "needs a length"},
        {"G#3 1\n", 1, "outside the playable range"},  // just below A3
        {"C#7 1\n", 1, "outside the playable range"},  // just above C7
        {"c4 1\n", 1, "'c4' is not a note"},
        {"\n\ntempo 0\n", 3, "tempo takes"},
        {"tempo fast\n", 1, "tempo takes"},
        {"tempo 100 200\n", 1, "tempo takes"},
        {"tempo\n", 1, "tempo takes"},
        {"tempo 20\nC4 64\n", 2, "longer than 180 seconds"},  // 192 s
        {"", 0, "no notes"},
        {"# nothing\nrest 1\n", 0, "no notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_notes(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const NotesError& error) {
            EXPECT_EQ(error.line(), c.line);
            EXPECT_NE(error.message().find(c.message_part), std::string::npos) << error.message();
            const std::string prefix = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
            EXPECT_EQ(std::string(error.what()), prefix + error.message());
        }
    }
}

// Segment 0 is the opening, so period 3 has its upper half at index 7 and its lower half at 8.
// This holds only for a tune that starts with a note.
int amplitude_of_period(const std::vector<Segment>& segments, size_t period) {
    return segments[1 + 2 * period].level - kCentreLevel;
}

TEST(RenderTune, OneNoteIsATrainOfPeriodsAtItsPitch) {
    // A4 for half a beat at 120 per minute: 0.25 s, 11025 samples, which
    // hold exactly 110 periods of 440 Hz.
    const std::vector<Segment> segments = render_tune(parse_notes("tempo 120\nA4 0.5\n"));
    ASSERT_EQ(segments.size(), 1u + 2 * 110);
    EXPECT_EQ(segments[0], kOpening);
    EXPECT_EQ(total_duration(segments), 1 + 11025);
    // Equal to the stored total only because falling halves have even durations; an odd one
    // renders an extra sample.
    EXPECT_EQ(rendered_samples(segments), 1 + 11025);

    int loudest = 0;
    for (size_t period = 0; period < 110; ++period) {
        SCOPED_TRACE(period);
        const Segment& up = segments[1 + 2 * period];
        const Segment& down = segments[2 + 2 * period];
        // 44100 / 440 = 100.23, so each period lasts 100 or 101 samples.
        EXPECT_GE(up.duration + down.duration, 100);
        // With 11025 samples in all, 25 periods must last 101 samples and 85 must last 100.
        EXPECT_LE(up.duration + down.duration, 101);
        EXPECT_EQ(up.level - kCentreLevel, kCentreLevel - down.level);
        loudest = std::max(loudest, up.level - kCentreLevel);
    }
    // The note starts and ends in silence, rises fast and dies away.
    EXPECT_EQ(amplitude_of_period(segments, 0), 0);
    EXPECT_EQ(amplitude_of_period(segments, 109), 0);
    EXPECT_LE(loudest, kPeakAmplitude);
    EXPECT_GE(loudest, kPeakAmplitude * 9 / 10);
    // Period 5 starts near sample 501, after the 441 samples of the rise.
    EXPECT_GT(amplitude_of_period(segments, 5), kPeakAmplitude * 9 / 10);  // past the 10 ms rise
    EXPECT_LT(amplitude_of_period(segments, 100), amplitude_of_period(segments, 10));
    for (size_t period = 1; period < 110; ++period) {
        const int step = std::abs(amplitude_of_period(segments, period) - amplitude_of_period(segments, period - 1));
        // The rise spans about 4.4 periods, so an even climb takes under a quarter of the peak per
        // step.
        EXPECT_LT(step, kPeakAmplitude / 3) << "period " << period;
    }
}

TEST(RenderTune, RestsAndNotesKeepTheirPlaceInTime) {
    // Each event's end is rounded from its exact time: 1/3 s is 14700
    // samples, and C4 (261.63 Hz) leaves a remainder of silence.
    const std::vector<Segment> segments = render_tune(parse_notes("tempo 180\nrest 1\nC4 1\nrest 1\n"));
    EXPECT_EQ(total_duration(segments), 1 + 3 * 14700);
    EXPECT_EQ(rendered_samples(segments), total_duration(segments));
    // 14700 fits one record, so the rest is a single segment.
    EXPECT_EQ(segments[1], (Segment{kCentreLevel, 14700}));
    EXPECT_EQ(segments.back(), (Segment{kCentreLevel, 14700}));
    for (const Segment& segment : segments) {
        SCOPED_TRACE(segment.level);
        EXPECT_NO_THROW(encode_record(segment));
        // A zero duration would still render one sample and shift everything after it.
        EXPECT_GE(segment.duration, 1);
    }
}

}  // namespace
}  // namespace quen::tools

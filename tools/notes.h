// The note list a tune is written in, and its rendering as Quen segments.
//
// A note list is plain text, one item per line:
//   tempo BPM      beats per minute for the lines after it (120 until set)
//   NOTE BEATS     a note: letter A-G, then # or b if wanted, then the octave
//                  digit (A4 is 440 Hz); A3 to C7 can be played
//   rest BEATS     silence
// BEATS is a positive decimal number, at most 64. A word that begins with '#'
// starts a comment to the end of the line; blank lines are ignored.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quen::tools {

struct NoteEvent {
    double frequency = 0;  // 0 for a rest
    double seconds = 0;
    int line = 0;  // where it was written, for messages
};

// A fault in a note list. line() is 0 for a fault of the list as a whole;
// what() is "line N: " and the message.
class NotesError : public std::runtime_error {
public:
    NotesError(int line, const std::string& message);
    int line() const { return line_; }
    const std::string& message() const { return message_; }

private:
    int line_;
    std::string message_;
};

// The key number of a note name such as "A4", "C#5" or "Bb3", counting
// semitones with A4 as 69; nothing for a word that is not a note name.
std::optional<int> note_key(std::string_view name);
// Equal temperament with A4 at 440 Hz.
double key_frequency(int key);

// A3 is the lowest note whose periods still fit the decoder's glide table;
// above C7 a period has too few samples to sound like the note.
inline constexpr int kLowestKey = 57;   // A3, 220 Hz
inline constexpr int kHighestKey = 96;  // C7, about 2093 Hz
inline constexpr double kLongestTune = 180.0;  // seconds

// Throws NotesError for the first faulty line, or for a list without notes.
std::vector<NoteEvent> parse_notes(std::string_view text);

// The stream's segments: first a single sample at the centre, then the
// events in order. Each note is a train of tone periods whose amplitude
// follows its envelope; a rest is silence.
//
// Every decode starts from level 0, the most negative sample. The decoder
// renders a duration of 1 as one sample at the new level with no glide, so
// that opening segment puts the tune at silence at once, where any glide up
// from level 0 would be heard as a thump.
std::vector<Segment> render_tune(const std::vector<NoteEvent>& events);

inline constexpr Segment kOpening{kCentreLevel, 1};
inline constexpr int kPeakAmplitude = 10000;

// Share of kPeakAmplitude for a tone period running from `start` to `end`
// seconds into a note that lasts `length` seconds: a short rise from silence,
// an exponential fall towards a low sustain, and a short fade at the end. The
// rise is measured at the period's start and the fade at its end, so the first
// and last period of every note are silent and notes join without clicks.
double envelope(double start, double end, double length);

}  // namespace quen::tools

/*
 * Turns the text of a note list into timed events, and those into stream segments. parse_notes
 * splits each line with words_of, checks the words through tempo_of, note_of and beats_of, and
 * throws NotesError at the first fault. render_tune then walks the events on a running clock in
 * seconds and gives each one a span of whole samples, which append_note cuts into tone periods
 * scaled by envelope.
 */
#include "notes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace quen::tools {

namespace {

constexpr double kDefaultTempo = 120.0;
// The error text in beats_of and the format description in notes.h spell this limit out as 64, so
// change them together.
constexpr double kLongestNoteBeats = 64.0;
constexpr double kAttackSeconds = 0.010;
constexpr double kDecaySeconds = 0.30;
constexpr double kSustain = 0.15;
constexpr double kReleaseSeconds = 0.030;

// The words are views into the caller's text and must not outlive it.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) break;
        // The last word has no blank after it, so npos is cut down to the line's length.
        const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        const std::string_view word = line.substr(at, end - at);
        // Only a '#' at the start of a word counts, which keeps the sharp in C#4 intact.
        if (word.front() == '#') break;  // a comment
        words.push_back(word);
        at = end;
    }
    return words;
}

std::optional<double> number_of(std::string_view word) {
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character it cannot use, so the end check turns down "1.5x".
    // It also accepts "inf" and "nan", hence the test for a finite value.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

double beats_of(const std::vector<std::string_view>& words, int line) {
    if (words.size() < 2) throw NotesError(line, quoted(words[0]) + " needs a length in beats");
    if (words.size() > 2) throw NotesError(line, "unexpected " + quoted(words[2]) + " after the length");
    const std::optional<double> beats = number_of(words[1]);
    if (!beats || *beats <= 0 || *beats > kLongestNoteBeats)
        throw NotesError(line, quoted(words[1]) + " is not a length in beats (above 0, at most 64)");
    return *beats;
}

double tempo_of(const std::vector<std::string_view>& words, int line) {
    const std::optional<double> tempo = words.size() == 2 ? number_of(words[1]) : std::nullopt;
    if (!tempo || *tempo < 20 || *tempo > 400)
        throw NotesError(line, "tempo takes one number of beats per minute, 20 to 400");
    return *tempo;
}

double note_of(std::string_view word, int line) {
    const std::optional<int> key = note_key(word);
    if (!key)
        throw NotesError(line, quoted(word) +
                                   " is not a note: write a letter A-G, then # or b if wanted, "
                                   "then an octave digit, as in C#4");
    if (*key < kLowestKey || *key > kHighestKey)
        throw NotesError(line, "note " + std::string(word) + " is outside the playable range A3 to C7");
    return key_frequency(*key);
}

std::string with_line(int line, const std::string& message) {
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

void append_note(std::vector<Segment>& segments, double frequency, int64_t samples) {
    const double period = kSampleRate / frequency;
    // Period ends are rounded from their exact times, so the periods' lengths
    // vary by one sample but the pitch does not drift.
    const auto period_end = [period](int64_t k) { return std::llround(double(k) * period); };
    // With a period of 100.25 samples the ends fall at 100, 201, 301 and 401. A note of 350
    // samples thus holds 3 periods and 49 samples of silence; one shorter than a period is all
    // silence.
    int64_t periods = 0;
    while (period_end(periods + 1) <= samples) ++periods;
    // The fade ends with the last whole period; silence fills the rest.
    const double length = double(period_end(periods)) / kSampleRate;
    for (int64_t k = 1; k <= periods; ++k) {
        const int64_t start = period_end(k - 1);
        const int64_t end = period_end(k);
        const double share = envelope(double(start) / kSampleRate, double(end) / kSampleRate, length);
        append_tone_period(segments, storable_amplitude(int(std::lround(kPeakAmplitude * share))),
                           int(end - start));
    }
    append_silence(segments, samples - period_end(periods));
}

}  // namespace

// The base class gets the text with the line number, while message_ keeps it bare so that a caller
// can put its own FILE:LINE in front.
NotesError::NotesError(int line, const std::string& message)
    : std::runtime_error(with_line(line, message)), line_(line), message_(message) {}

std::optional<int> note_key(std::string_view name) {
    // Semitones above C of the letters A to G.
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};
    if (name.size() < 2 || name.size() > 3 || name.front() < 'A' || name.front() > 'G') return std::nullopt;
    int semitone = kSemitones[name.front() - 'A'];
    if (name.size() == 3) {
        if (name[1] == '#')
            ++semitone;
        else if (name[1] == 'b')
            --semitone;
        else
            return std::nullopt;
    }
    const char octave = name.back();
    if (octave < '0' || octave > '9') return std::nullopt;
    // A4 gives (4 + 1) * 12 + 9 = 69 and Bb3 gives 4 * 12 + 10 = 58. Cb4 comes to 59, the same key
    // as B3, because the octave is counted from the letter.
    return (octave - '0' + 1) * 12 + semitone;
}

// Twelve keys double the frequency: key 57 is 440 * 2^-1 = 220 Hz.
double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

std::vector<NoteEvent> parse_notes(std::string_view text) {
    std::vector<NoteEvent> events;
    double tempo = kDefaultTempo;
    double seconds = 0;
    int line = 0;
    size_t at = 0;
    // The <= allows one more, empty line after a final newline; it is skipped below, and at then
    // passes the end and stops the loop.
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        ++line;
        const std::vector<std::string_view> words = words_of(text.substr(at, end - at));
        at = end + 1;
        if (words.empty()) continue;
        if (words[0] == "tempo") {
            tempo = tempo_of(words, line);
            continue;
        }
        // Anything that is not "tempo" or "rest" is taken for a note, so a misspelt keyword is
        // reported as a bad note name.
        const double frequency = words[0] == "rest" ? 0.0 : note_of(words[0], line);
        // Uses the tempo in force at this line, so a later change leaves earlier events alone: 2
        // beats at 120 last 1 second.
        const double length = beats_of(words, line) * 60.0 / tempo;
        seconds += length;
        if (seconds > kLongestTune) throw NotesError(line, "the tune would last longer than 180 seconds");
        events.push_back({frequency, length, line});
    }
    // Also true for an empty list, so a file of comments or rests alone is refused.
    if (std::none_of(events.begin(), events.end(), [](const NoteEvent& e) { return e.frequency > 0; }))
        throw NotesError(0, "the note list holds no notes");
    return events;
}

double envelope(double start, double end, double length) {
    const double rise = std::min(1.0, start / kAttackSeconds);
    // Falls from 1 towards kSustain: after 0.30 s it is 0.15 + 0.85 / e, about 0.46.
    const double fall = kSustain + (1.0 - kSustain) * std::exp(-start / kDecaySeconds);
    // A period that ends 15 ms before the note does gets 0.5, and the last one gets 0.
    const double fade = std::clamp((length - end) / kReleaseSeconds, 0.0, 1.0);
    return rise * fall * fade;
}

std::vector<Segment> render_tune(const std::vector<NoteEvent>& events) {
    std::vector<Segment> segments{kOpening};
    double seconds = 0;
    // Counts from the end of the opening segment, whose single sample is not part of any event's
    // time.
    int64_t position = 0;
    for (const NoteEvent& event : events) {
        // Event starts are rounded from their exact times, so rounding never adds up.
        seconds += event.seconds;
        const int64_t end = std::llround(seconds * kSampleRate);
        if (event.frequency > 0)
            append_note(segments, event.frequency, end - position);
        else
            append_silence(segments, end - position);
        position = end;
    }
    return segments;
}

}  // namespace quen::tools

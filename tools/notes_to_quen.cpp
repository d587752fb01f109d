// quen-compose NOTES_FILE OUTPUT_FILE
//
// Turns a note list (format in notes.h) into a Quen stream and writes it.
// Reports the first faulty line as FILE:LINE: message and exits with 1.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "file_io.h"
#include "notes.h"
#include "records.h"

// Exits with 2 for wrong usage and 1 for a failure. The output file is opened only after the list
// has been parsed, rendered and encoded, so a faulty list leaves an earlier output untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen-compose NOTES_FILE OUTPUT_FILE\n");
        return 2;
    }
    const std::string notes_path = argv[1];
    const std::string output_path = argv[2];
    using namespace quen::tools;
    try {
        const std::vector<uint8_t> text = read_file(notes_path);
        const std::vector<NoteEvent> events =
            parse_notes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        const std::vector<Segment> segments = render_tune(events);
        write_file(output_path, encode_stream(segments));
        const int64_t samples = rendered_samples(segments);
        std::printf("%s: %zu records, %lld samples, %.3f s\n", output_path.c_str(), segments.size(),
                    static_cast<long long>(samples), double(samples) / kSampleRate);
    } catch (const NotesError& error) {
        const std::string where = error.line() > 0 ? ":" + std::to_string(error.line()) : "";
        std::fprintf(stderr, "%s%s: %s\n", notes_path.c_str(), where.c_str(), error.message().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quen-compose: %s\n", error.what());
        return 1;
    }
    return 0;
}

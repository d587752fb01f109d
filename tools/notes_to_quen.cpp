// quen-compose [-f] NOTES_FILE OUTPUT_FILE
//
// Turns a note list (format in notes.h) into a Quen stream and writes it.
// Reports the first faulty line as FILE:LINE: message. Exit status as the
// converter's: 0 done, 1 a usage error or an existing output kept, 2 a
// faulty note list or a failed read or write.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <quen/version.h>
#include "file_io.h"
#include "notes.h"
#include "records.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr const char* kUsage =
    "usage: quen-compose [-f] NOTES_FILE OUTPUT_FILE\n"
    "Writes the Quen file OUTPUT_FILE from the note list NOTES_FILE\n"
    "(see the manual page for its format).\n"
    "\n"
    "  -f, --force    overwrite an existing OUTPUT_FILE\n"
    "  -h, --help     this text\n"
    "      --version  the version\n"
    "  --             ends the options\n";

// The files keep their command-line order: the note list first, then the output.
struct Arguments {
    std::vector<std::string> files;
    bool force = false;
    bool help = false;
    bool version = false;
};

// False with the reason in *error on a usage error.
bool parse_arguments(int argc, char** argv, Arguments* arguments, std::string* error) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does everything after "--". So
        // "-- -x out" names the files "-x" and "out". Options may also stand between or after the
        // files.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            arguments->files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-f" || arg == "--force") {
            arguments->force = true;
        } else if (arg == "-h" || arg == "--help") {
            arguments->help = true;
        } else if (arg == "--version") {
            arguments->version = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Help and version need no files, so the count is not checked for them. An unknown option
    // anywhere on the line still fails, since the loop has seen every argument by now.
    if (arguments->help || arguments->version) return true;
    if (arguments->files.size() != 2) {
        *error = arguments->files.size() < 2 ? "needs a note list and an output file"
                                             : "takes one note list and one output file";
        return false;
    }
    // Empty names passed the loop as files and are refused here, before anything is opened.
    for (const std::string& file : arguments->files) {
        if (file.empty()) {
            *error = "an empty name is no file";
            return false;
        }
    }
    return true;
}

// Parsing, rendering and encoding all finish before write_output is called, so a faulty note list
// leaves an existing output as it was.
int compose(const std::string& notes_path, const std::string& output_path, bool force) {
    using namespace quen::tools;
    try {
        const std::vector<uint8_t> text = read_file(notes_path);
        // The view points into text, which therefore has to outlive the parsing.
        const std::vector<NoteEvent> events =
            parse_notes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        const std::vector<Segment> segments = render_tune(events);
        write_output(output_path, encode_stream(segments), force);
        const int64_t samples = rendered_samples(segments);
        std::printf("%s: %zu records, %lld samples, %.3f s\n", output_path.c_str(), segments.size(),
                    static_cast<long long>(samples), double(samples) / kSampleRate);
    } catch (const NotesError& error) {
        const std::string where = error.line() > 0 ? ":" + std::to_string(error.line()) : "";
        std::fprintf(stderr, "%s%s: %s\n", notes_path.c_str(), where.c_str(), error.message().c_str());
        return kExitFailure;
    } catch (const OutputExists& error) {
        std::fprintf(stderr, "quen-compose: %s\n", error.what());
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quen-compose: %s\n", error.what());
        return kExitFailure;
    }
    // Buffered text may fail to go out only at the flush, so a lost summary gives the failure
    // status even though the output file is already written.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    std::string error;
    if (!parse_arguments(argc, argv, &arguments, &error)) {
        std::fprintf(stderr, "quen-compose: %s\nTry 'quen-compose --help' for more information.\n",
                     error.c_str());
        return kExitUsage;
    }
    // Help wins when both help and version are asked for.
    if (arguments.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    if (arguments.version) {
        std::printf("quen-compose %s\n", quen::version());
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }
    // Both indexes are valid here: parse_arguments returns true without exactly two files only for
    // help or version, and those have returned above.
    return compose(arguments.files[0], arguments.files[1], arguments.force);
}

// Benchmark of the encoder: for each test sound (made with sox and
// espeak-ng at run time), the bytes, the signal-to-noise ratio and the speed
// of every quality setting, beside the plain turning-point encoder's bytes
// and ratio; and the exact re-encoding of waves decoded from Quen streams.
//
//   quen_encoder_bench [--seconds S] [--sound NAME] [--synth "SOX SYNTH EFFECTS"] [STREAM.quen...]
//
// Speed is the sound's duration over the single-threaded encoding time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <quen/encoder.h>
#include "turning_point_encoder.h"

namespace {

// One benchmark input: the name labels its output row and forms its file names, and the command is
// a shell template that make_sound fills in and runs.
struct Sound {
    const char* name;
    // %TMP% may also appear; it stands for a path stem for intermediate files.
    std::string command;  // writes a 44.1 kHz mono wave to %OUT%
};

// Builds the templates only; nothing runs until make_sound gets one. The duration is spliced in as
// text, so 3 becomes "3.000000".
std::vector<Sound> test_sounds(double seconds) {
    const std::string s = std::to_string(seconds);
    // These options must come directly before %OUT%, because sox applies format options to the
    // file name that follows them.
    const std::string to44 = " -r 44100 -c 1 -b 16 ";
    return {
        {"speech",
         "espeak-ng -w %TMP%.wav 'Users make their own sounds, speech and tunes, and bring them "
         "into the format. Twelve quiet voices sang over the harbour at night.' && sox "
         "%TMP%.wav" + to44 + "%OUT% rate -v 44100 pad 0 0 trim 0 " + s},
        {"pluck", "sox -n" + to44 + "%OUT% synth " + s + " pluck C3 vol 0.6"},
        {"chord", "sox -n" + to44 + "%OUT% synth " + s +
                      " sine 261.63 sine 329.63 sine 392 remix - vol 0.3"},
        {"square", "sox -n" + to44 + "%OUT% synth " + s + " square 220 vol 0.5"},
        {"sweep", "sox -n" + to44 + "%OUT% synth " + s + " sine 40-400 vol 0.7"},
        {"wide", "sox -n" + to44 + "%OUT% synth " + s + " sine 20-20000 vol 0.5"},
        {"sine", "sox -D -n" + to44 + "%OUT% synth " + s + " sine 100 vol 0.7"},
        {"organ", "sox -n" + to44 + "%OUT% synth " + s +
                      " sine 220 sine 440 sine 660 sine 880 sine 1320 remix - vol 0.2"},
    };
}

// Replaces every occurrence, left to right. The search resumes after the inserted text, so a
// replacement that itself contains the pattern is not expanded again. The pattern must not be
// empty, since an empty one matches at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The samples of a 16-bit mono wave written by sox (header skipped by sox
// itself: it converts to raw).
std::vector<int16_t> make_sound(const Sound& sound, const std::string& folder) {
    const std::string wave = folder + "/" + sound.name + ".wav", raw = folder + "/" + sound.name + ".raw";
    std::string command = replace_all(sound.command, "%OUT%", wave);
    // The "-src" suffix keeps the intermediate apart from the final wave: speech is first written
    // to speech-src.wav, then resampled into speech.wav.
    command = replace_all(command, "%TMP%", folder + "/" + sound.name + "-src");
    // Chained with && so that a failure in either step gives a non-zero status, which the check
    // below turns into an exit.
    command += " && sox " + wave + " -t raw -e signed -b 16 " + raw;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s: %s\n", sound.name, command.c_str());
        std::exit(1);
    }
    std::ifstream file(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    // Joins each pair low byte first. The uint8_t casts stop a negative char from spreading its
    // sign into the high byte: FF FF gives 65535, which becomes -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    return samples;
}

struct Setting {
    const char* name;
    quen::EncodeOptions options;
};

// Five quality levels with the other options at their defaults, then the fast mode at the default
// quality.
std::vector<Setting> settings() {
    std::vector<Setting> list;
    for (int q : {1, 3, 5, 7, 9}) {
        quen::EncodeOptions options;
        options.quality = q;
        list.push_back({q == 1 ? "q1" : q == 3 ? "q3" : q == 5 ? "q5" : q == 7 ? "q7" : "q9", options});
    }
    quen::EncodeOptions fast;
    fast.fast = true;
    list.push_back({"fast", fast});
    return list;
}

// Encodes the sound once with the plain encoder as the reference, then once per setting. Both
// kinds of stream go through plain::decode, so the ratios differ only by what the encoders chose.
void bench_sound(const char* name, const std::vector<int16_t>& x) {
    const std::vector<uint8_t> base = plain::encode(x);
    const double base_snr = plain::snr_db(x, plain::decode(base));
    std::printf("%-8s plain      %8zu bytes  %6.2f dB\n", name, base.size(), base_snr);
    for (const Setting& setting : settings()) {
        const auto start = std::chrono::steady_clock::now();
        quen::EncodeReport report;
        const std::vector<uint8_t> stream = quen::encode(x.data(), x.size(), setting.options, &report);
        // Read before the decoding below, so that only quen::encode is timed.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double snr = plain::snr_db(x, plain::decode(stream));
        // A byte factor below 1 means smaller than plain. For speed, 132300 samples are 3 s of
        // sound, so encoding them in 0.1 s prints 30.0x.
        std::printf("%-8s %-6s     %8zu bytes  %6.2f dB  %+6.2f dB  bytes x%.3f  %7.1fx realtime\n",
                    name, setting.name, stream.size(), snr, snr - base_snr,
                    double(stream.size()) / double(base.size()), x.size() / 44100.0 / seconds);
    }
}

// Decodes the stream, encodes the samples again with default options and decodes the result.
void bench_stream(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(file)), {});
    const std::vector<int16_t> x = plain::decode(original);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> stream = quen::encode(x.data(), x.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Compares samples, not stream bytes: the new stream may differ in size and still count as
    // identical.
    const bool identical = plain::decode(stream) == x;
    std::printf("%s: %zu samples, %s, %zu bytes against %zu (x%.3f), %.1fx realtime\n", path.c_str(),
                x.size(), identical ? "identical" : "NOT identical", stream.size(), original.size(),
                double(stream.size()) / double(original.size()), x.size() / 44100.0 / seconds);
}

}  // namespace

// Stream paths replace the built-in sounds, while --synth runs its one sound and then any streams
// given. --sound and --seconds affect only the built-in sounds.
int main(int argc, char** argv) {
    double seconds = 3;
    std::string only, synth;
    std::vector<std::string> streams;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (arg == "--sound" && i + 1 < argc) only = argv[++i];
        else if (arg == "--synth" && i + 1 < argc) synth = argv[++i];
        else streams.push_back(arg);
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string folder_name = std::string(temporary != nullptr && *temporary ? temporary : "/tmp") +
                              "/quen-encoder-bench-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs this writable buffer. The pointer refers
    // into folder_name, which must stay unchanged until the folder is removed at the end.
    char* folder = folder_name.data();
    if (mkdtemp(folder) == nullptr) return 1;
    if (!synth.empty()) {
        // Any sound sox makes: --synth "synth 3 sine 20-2000 vol 0.5"
        const Sound sound{"synth", "sox -n -r 44100 -c 1 -b 16 %OUT% " + synth};
        bench_sound(sound.name, make_sound(sound, folder));
    } else if (streams.empty()) {
        for (const Sound& sound : test_sounds(seconds)) {
            // A name that matches no sound leaves nothing to run.
            if (!only.empty() && only != sound.name) continue;
            bench_sound(sound.name, make_sound(sound, folder));
        }
    }
    for (const std::string& stream : streams) bench_stream(stream);
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}

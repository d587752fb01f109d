// File names as the converter derives them and shows them in messages.
#include "names.h"

#include <cstdio>

namespace quen {

std::string default_output_path(const std::string& input) {
    const size_t slash = input.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // The search covers the whole path, so the dot may lie in a directory name: in a.b/song it is
    // at 1, before name_start at 4, and the result is a.b/song.wav.
    const size_t dot = input.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return input + ".wav";
    return input.substr(0, dot) + ".wav";
}

std::string last_component(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path that ends in a slash gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Taken as unsigned, bytes from 0x80 up, as in UTF-8 letters, pass unescaped; as negative values
// they would fall below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string printable_name(const std::string& name) {
    bool needs_quotes = false;
    for (const char c : name) needs_quotes = needs_quotes || is_control(static_cast<unsigned char>(c));
    // A quote or backslash alone changes nothing; they are escaped only once a control character
    // has forced the quotes.
    if (!needs_quotes) return name;
    std::string quoted = "'";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            case '\r': quoted += "\\r"; break;
            case '\\': quoted += "\\\\"; break;
            case '\'': quoted += "\\'"; break;
            default:
                if (is_control(byte)) {
                    char escape[8];
                    // The byte 0x1B becomes \x1B: four characters and the NUL, within the eight.
                    std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(byte));
                    quoted += escape;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "'";
}

}  // namespace quen

// File names as the converter derives them and shows them in messages.
#pragma once

#include <string>

namespace quen {

// IN with the extension of its last path component replaced by ".wav".
std::string default_output_path(const std::string& input);

// The last path component of a name.
std::string last_component(const std::string& path);

// The name as it goes into a message: unchanged, unless it holds a control
// character (a newline would split the message), in which case it is put in
// single quotes with C escapes: 'a\nb'.
std::string printable_name(const std::string& name);

}  // namespace quen

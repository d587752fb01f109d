// The library's version, the one the build sets from the project version.
#pragma once

namespace quen {

// The version as "MAJOR.MINOR[.PATCH]", for example "0.1".
const char* version();

}  // namespace quen

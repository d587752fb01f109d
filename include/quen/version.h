// The library's version, the one the build sets from the project version.
#pragma once

#include <quen/decoder_export.h>

namespace quen {

// The version as "MAJOR.MINOR[.PATCH]", for example "0.1".
QUEN_DECODER_EXPORT const char* version();

}  // namespace quen

// The library's version (see version.h).
#include <quen/version.h>

namespace quen {

// QUEN_VERSION comes from the build, so the version has one source.
const char* version() { return QUEN_VERSION; }

}  // namespace quen

// A look at a BMP file's header before SDL loads it: SDL allocates the
// picture's declared size first, so a few bytes declaring billions of
// pixels would take all the memory there is.
#pragma once

#include <string>

namespace quen::player {

// False, with *reason, when the header of the BMP file at path declares more
// pixels than the file could hold. True when it fits, and also when the file
// cannot be read or is no BMP at all: loading it then fails with SDL's own
// message.
bool picture_fits_its_file(const std::string& path, std::string* reason);

}  // namespace quen::player

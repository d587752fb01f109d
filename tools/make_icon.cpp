// quen-make-icon OUTPUT_PNG SIZE
//
// Draws the player's icon (the picture of assets/corsa.bmp) enlarged to
// SIZE x SIZE pixels, a whole multiple of its own size, and writes it as a
// PNG for the desktop's icon theme.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "file_io.h"
#include "pictures.h"
#include "png.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen-make-icon OUTPUT_PNG SIZE\n");
        return 2;
    }
    try {
        using namespace quen::tools;
        const Image icon = draw_icon();
        const int size = std::atoi(argv[2]);
        if (size < icon.width() || size % icon.width() != 0 || icon.width() != icon.height()) {
            std::fprintf(stderr, "quen-make-icon: SIZE must be a multiple of %d\n", icon.width());
            return 2;
        }
        write_file(argv[1], encode_png(enlarged(icon, size / icon.width())));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quen-make-icon: %s\n", error.what());
        return 1;
    }
    return 0;
}

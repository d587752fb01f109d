// quen-make-pictures OUTPUT_DIR
//
// Draws the player's window icon and window picture and writes them as
// OUTPUT_DIR/corsa.bmp and OUTPUT_DIR/lecteur.bmp.
#include <cstdio>
#include <exception>
#include <string>

#include "bmp.h"
#include "file_io.h"
#include "pictures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quen-make-pictures OUTPUT_DIR\n");
        return 2;
    }
    const std::string directory = argv[1];
    try {
        using namespace quen::tools;
        write_file(directory + "/corsa.bmp", encode_bmp(draw_icon()));
        write_file(directory + "/lecteur.bmp", encode_bmp(draw_player_picture()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quen-make-pictures: %s\n", error.what());
        return 1;
    }
    return 0;
}

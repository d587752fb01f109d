// The naive decoder as a program, the oracle of the Python tests:
// quen_naive_wave IN.quen OUT.wav writes the wave file of IN.
#include <cstdio>

#include "naive_quen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen_naive_wave IN.quen OUT.wav\n");
        return 2;
    }
    if (naive_convert_file(argv[1], argv[2]) != 0) {
        std::fprintf(stderr, "quen_naive_wave: cannot convert %s into %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}

// A program of another project that builds the decoder from its sources
// with add_subdirectory and links quen::decoder alone.
#include <quen/version.h>

#include <cstdio>

int main() {
    std::printf("%s\n", quen::version());
    return 0;
}

// A program of another project that uses the installed library: prints the
// library's version, then converts the Quen file IN into the wave file OUT.
#include <quen/version.h>
#include <quen/wave_file.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer IN OUT\n");
        return 1;
    }
    std::printf("%s\n", quen::version());
    const quen::Status status = quen::convert_file(argv[1], argv[2]);
    if (!status.ok()) {
        std::fprintf(stderr, "consumer: %s: %s\n", status.path.c_str(), status.message().c_str());
        return 2;
    }
    return 0;
}

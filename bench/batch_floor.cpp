// The floor of the batch benchmark: a process that only writes a file of a
// given size, as a conversion writes its output. quen_batch_floor OUT SIZE
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    static char block[1 << 20];
    long long size = std::atoll(argv[2]);
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 2;
    while (size > 0) {
        const size_t part = size < static_cast<long long>(sizeof block) ? size_t(size) : sizeof block;
        if (write(fd, block, part) != ssize_t(part)) return 2;
        size -= static_cast<long long>(part);
    }
    return close(fd) == 0 ? 0 : 2;
}

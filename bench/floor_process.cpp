// The whole-process floor: quen_floor OUT SIZE creates OUT, reserves its
// blocks and writes SIZE bytes in 1 MiB writes, then closes it. Only the C
// library, so that its start-up is what the system's own least costs.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    static unsigned char block[1 << 20];
    memset(block, 0x80, sizeof block);
    unsigned long long size = strtoull(argv[2], nullptr, 10);
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    while (size > 0) {
        const size_t part = size < sizeof block ? size_t(size) : sizeof block;
        if (write(fd, block, part) != ssize_t(part)) return 2;
        size -= part;
    }
    return close(fd) == 0 ? 0 : 2;
}

// make-chain: a chain of folders deeper than any path the system takes at once.
//
//   make-chain DIR DEPTH [--siblings]
//
// Makes DIR and below it DEPTH levels named "d", each holding a file "f" of 1 byte and, with
// --siblings, an empty folder beside the next level, so that every level still has a folder
// left to open when the walk goes down: it is named so that the folder lists it after "d"
// (file systems list in an order of their own, the same for the same names). Prints the total
// the walk rules give.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

// A sibling name that DIR lists after "d", tried out in DIR itself.
std::string SiblingName(const char* dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY);
    Check(fd >= 0 && mkdirat(fd, "d", 0755) == 0, dir);
    std::string found = "s";
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%d", i);
        Check(mkdirat(fd, name, 0755) == 0, "mkdirat");
        bool seenD = false, after = false;
        DIR* d = opendir(dir);
        Check(d != nullptr, dir);
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, "d") == 0) seenD = true;
            if (std::strcmp(e->d_name, name) == 0) after = seenD;
        }
        closedir(d);
        unlinkat(fd, name, AT_REMOVEDIR);
        if (after) {
            found = name;
            break;
        }
    }
    unlinkat(fd, "d", AT_REMOVEDIR);
    close(fd);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--siblings") != 0)) {
        std::fprintf(stderr, "usage: make-chain DIR DEPTH [--siblings]\n");
        return 2;
    }
    const long depth = std::strtol(argv[2], nullptr, 10);
    const bool siblings = argc == 4;
    Check(mkdir(argv[1], 0755) == 0, argv[1]);
    const std::string sibling = siblings ? SiblingName(argv[1]) : "";
    int fd = open(argv[1], O_RDONLY | O_DIRECTORY);
    Check(fd >= 0, argv[1]);
    for (long i = 0; i < depth; ++i) {
        Check(mkdirat(fd, "d", 0755) == 0, "mkdirat");
        if (siblings) Check(mkdirat(fd, sibling.c_str(), 0755) == 0, "mkdirat");
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        Check(next >= 0, "openat");
        close(fd);
        fd = next;
        const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        Check(file >= 0 && ftruncate(file, 1) == 0, "file");
        close(file);
    }
    close(fd);
    std::printf("%ld\n", depth);
    return 0;
}

// One folder's own files as the window lists them for its "Files" row, for timing against
// `ls -lU` of the same folder (bench/folder_files.sh): prints how many it found.
//   folder-files DIR
#include <cstdio>

#include "measure/fs/folder_files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: folder-files DIR\n");
        return 2;
    }
    const ombrel::FolderFiles listed = ombrel::ListFolderFiles(argv[1]);
    std::printf("%zu\n", listed.files.size());
    return listed.error ? 1 : 0;
}

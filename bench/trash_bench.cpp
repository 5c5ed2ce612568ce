// trash-bench: moving a folder to the trash costs the same whatever it holds.
//
//   trash-bench [--rounds N] [--files N] [DIR]
//
// In DIR (default $TMPDIR or /tmp), a home of its own and two folders, of 10 files and of
// --files (100,000) files; in alternating rounds each is moved to the home trash and, untimed,
// put back. Medians and quartiles, and the large folder's against the small one's: one rename
// either way, so the ratio stays near 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/rounds.h"
#include "measure/act/trash.h"

namespace {

using namespace ombrel;
using namespace ombrel::bench;

void Fill(const std::string& folder, int files) {
    mkdir(folder.c_str(), 0755);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i);
        close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
}

TrashItem Seen(const std::string& base, const char* name) {
    struct stat st {};
    lstat((base + "/" + name).c_str(), &st);
    return {base, name, st.st_dev, st.st_ino};
}

// Moves one folder, timed, and puts it back.
bool Round(Times& t, const std::string& base, const std::string& trash, const char* name) {
    const TrashItem item = Seen(base, name);
    TrashOutcome out;
    Time(t, [&] { out = MoveToTrash(item); });
    if (out.verdict != TrashVerdict::kMoved) {
        std::fprintf(stderr, "trash-bench: %s not moved (%d, %s)\n", name,
                     static_cast<int>(out.verdict), std::strerror(out.error));
        return false;
    }
    const std::string info = trash + "/info/" + out.trashedAs + ".trashinfo";
    return rename((trash + "/files/" + out.trashedAs).c_str(), (base + "/" + name).c_str()) == 0 &&
           unlink(info.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 31, files = 100000;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--files") && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else
            dir = argv[i];
    }
    std::string base = dir + "/trash-bench-XXXXXX";
    if (!mkdtemp(base.data())) return std::perror("mkdtemp"), 1;
    char* real = realpath(base.c_str(), nullptr);
    base = real;
    std::free(real);
    mkdir((base + "/home").c_str(), 0700);
    setenv("HOME", (base + "/home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const std::string trash = base + "/home/.local/share/Trash";
    Fill(base + "/small", 10);
    Fill(base + "/large", files);

    Times small, large;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        if (r % 2 == 0)
            ok = Round(small, base, trash, "small") && Round(large, base, trash, "large");
        else
            ok = Round(large, base, trash, "large") && Round(small, base, trash, "small");
    }
    if (ok) {
        std::printf("moving a folder to the trash, %d rounds\n", rounds);
        Line("10 files", small, nullptr);
        Line((std::to_string(files) + " files").c_str(), large, &small);
    }
    const std::string rm = "rm -rf '" + base + "'";
    return std::system(rm.c_str()) == 0 && ok ? 0 : 1;
}

#pragma once
// A file that takes the place of a user's file only once it is whole. It is written beside the
// old one, in the same folder (an unnamed O_TMPFILE file, else a hidden unique name of mode
// 0600), and Commit gives it the old file's mode and owner, flushes it and renames it over the
// old name. Until then, and whenever the run fails or a signal sent to it ends it (SIGTERM,
// SIGINT, SIGHUP...), the old file stays byte for byte and nothing new is left in its folder;
// only a SIGKILL between the unique name's making and the rename can leave that name. Other hard
// links keep the old file. A symbolic link is followed as the kernel follows it, and the file it
// reaches is the one replaced, so the link keeps working; a link to nothing yet gets its target
// made there. A device or a FIFO (/dev/null) is written in place.
#include <sys/stat.h>

#include <memory>
#include <string>

namespace ombrel {

class ReplacedFile {
public:
    // The place of path, or null with the reason in err.
    static std::unique_ptr<ReplacedFile> Open(const std::string& path, int& err);
    // Without Commit: the new file goes, the old one stays.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int Fd() const { return fd_; }
    bool InPlace() const { return inPlace_; }
    // Puts the new file in the old one's place (a device or FIFO: closes it); 0 or the errno.
    int Commit();

private:
    ReplacedFile() = default;
    int OpenPlace(std::string path);
    int MakeNew();
    int LinkNew();
    int CopyNew();

    int dirFd_ = -1;
    int fd_ = -1;
    bool inPlace_ = false;
    bool existed_ = false;
    bool unnamed_ = false;  // O_TMPFILE: nothing to name until the end
    int slot_ = -1;         // of the unique name, for the signals' handler
    struct stat old_ = {};
    std::string base_;  // the file's name in its folder
    std::string temp_;
};

// A file of our own in dir to write and read back, named nowhere: O_TMPFILE, else a unique
// name removed at once (where no signal can leave it). -1 with errno when it cannot be made.
int OpenUnnamedFile(const std::string& dir);

}  // namespace ombrel

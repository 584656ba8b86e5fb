/*
 * Saves what read_chosen_flash returns as FILE, with a JSON description beside it. run_backup
 * first asks backup_target_refusal about both names, then opens a PendingFile for each, and only
 * then reads the drive, so a target that cannot be written is found before that read starts. The
 * bytes are written, synced, read back and hashed, and the digest goes into the description before
 * either file takes its final name. An early return leaves the temporaries to the PendingFile
 * destructors.
 */
#include "app/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/image_in_use.h"
#include "app/options.h"
#include "driver/backup_read.h"
#include "platform/dos.h"

namespace app {

namespace {

namespace fs = std::filesystem;
constexpr char kPrefix[] = "cdrwupd: --backup: ";

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A file written under a name of its own beside its final one, made with
// O_EXCL so that nothing already there is opened, followed or truncated;
// synced, then renamed into place. Removed on every other way out, and
// nothing else is ever removed.
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    // The descriptor stays open even after commit(), since a rename does not affect it. The unlink
    // goes by the temporary name, so a file already under its final name is left alone.
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return path_; }
    int error_number() const { return errno_; }
    std::string error() const { return std::strerror(errno_); }

    bool create() {
        std::string name = path_ + ".part-XXXXXX";
        // mkostemp writes the name it chose over the X's in place, so `name` is the real one
        // afterwards. temporary_ takes it only on success, which keeps the destructor from
        // unlinking a name this object never made.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return failed();
        temporary_ = name;
        // mkstemp makes it 0600; a backup gets the mode of any new file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        // umask can be read only by setting it, hence the pair of calls above. A umask of 022
        // gives 0666 & ~022 = 0644.
        if (::fchmod(fd_, 0666 & ~mask) != 0) return failed();
        return true;
    }

    // Writes `bytes`, syncs them to the disk and reads the file back into
    // `written`: what is there, not what was meant to be.
    bool write(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& written) {
        // write may take only part of the bytes, so the loop goes on from `done`. A return of 0
        // sets no errno and would otherwise repeat for ever, so it counts as EIO.
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return failed(put < 0 ? errno : EIO);
            done += static_cast<std::size_t>(put);
        }
        if (::fsync(fd_) != 0) return failed();
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return failed();
        // Sized from the file, not from `bytes`, so a wrong length also fails the comparison
        // below.
        written.assign(static_cast<std::size_t>(status.st_size), 0);
        for (std::size_t done = 0; done < written.size();) {
            // pread takes its own offset, so the file position left at the end by the writes does
            // not matter.
            ssize_t got = ::pread(fd_, written.data() + done, written.size() - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return failed(got < 0 ? errno : EIO);
            done += static_cast<std::size_t>(got);
        }
        if (written != bytes) return failed(EIO);
        return true;
    }

    // Onto its final name; without `replace` never over anything there.
    bool commit(bool replace) {
        // rename replaces an existing file in one step; RENAME_NOREPLACE fails with EEXIST
        // instead, which run_backup turns into its own message.
        int done = replace ? ::rename(temporary_.c_str(), path_.c_str())
                           : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        if (done != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a hard link too is made only where no name is.
            done = ::link(temporary_.c_str(), path_.c_str());
            // After link the file has two names, and committed_ will stop the destructor from
            // removing the temporary one.
            if (done == 0) ::unlink(temporary_.c_str());
        }
        if (done != 0) return failed();
        committed_ = true;
        return true;
    }

private:
    // The default argument is evaluated at each call, so a plain failed() keeps the errno of the
    // system call just before it. Returning false lets callers write `return failed()`.
    bool failed(int error = errno) {
        errno_ = error;
        return false;
    }

    std::string path_;
    std::string temporary_;  // empty until made
    int fd_ = -1;
    int errno_ = 0;
    bool committed_ = false;
};

// The renames reach the disk with the folder's own entries.
bool sync_folder(const std::string& path, int& error) {
    // "out/chip.bin" gives "out"; a bare "chip.bin" gives an empty parent, which stands for the
    // current folder.
    std::string folder = fs::path(path).parent_path().string();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Saved first, because close may change errno.
        error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// Empty when `path` is free, or (with `force`) a regular file.
std::string refusal_of(const std::string& path, bool force) {
    struct stat status {};
    // lstat judges a symbolic link itself, so one is refused even when it points at a regular file
    // or at nothing.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return "";
        return kPrefix + quoted(path) + " cannot be written: " + std::strerror(errno);
    }
    if (S_ISREG(status.st_mode))
        return force ? "" : kPrefix + quoted(path) + " already exists; give --force to replace it";
    if (S_ISDIR(status.st_mode)) return kPrefix + quoted(path) + " is a folder, not a file";
    const char* kind = S_ISLNK(status.st_mode)   ? "a symbolic link"
                       : S_ISCHR(status.st_mode) ? "a character device"
                       : S_ISBLK(status.st_mode) ? "a block device"
                       : S_ISFIFO(status.st_mode) ? "a FIFO"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                                                  : "something";
    return kPrefix + quoted(path) + " is " + kind + ", not a regular file";
}

// FILE.json: which drive and chip FILE came from, and what FILE holds.
std::string description_text(const std::string& path, const cdrw::FlashRead& read, std::size_t size,
                             const std::string& digest) {
    nlohmann::ordered_json description;
    description["schema_version"] = 1;
    description["file"] = fs::path(path).filename().string();
    description["size"] = size;
    description["sha256"] = digest;
    description["position"] = read.position;
    // Left out of the JSON, not written as null, when the read has no value.
    if (read.model) description["model"] = *read.model;
    if (read.revision) description["revision"] = *read.revision;
    description["chip"] = read.chip;
    description["chip_table_row"] = read.chip_row;
    // A drive's INQUIRY text need not be UTF-8.
    return description.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string backup_description_path(const std::string& path) { return path + ".json"; }

std::string backup_target_refusal(const BackupTarget& target) {
    const std::string& path = target.path;
    // Must come first: back() on an empty string is undefined.
    if (path.empty()) return std::string(kPrefix) + "the file name is empty";
    if (path.back() == '/') return kPrefix + quoted(path) + " names a folder, not a file";
    std::string refusal = refusal_of(path, target.force);
    return refusal.empty() ? refusal_of(backup_description_path(path), target.force) : refusal;
}

int run_backup(cdrw::Pc& pc, const BackupTarget& target, int argc) {
    // stdout is flushed first so that the refusal follows what was already printed when both go to
    // one place.
    auto refuse = [](const std::string& line) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
        return kHostError;
    };
    if (std::string refusal = backup_target_refusal(target); !refusal.empty()) return refuse(refusal);
    const std::string& path = target.path;
    PendingFile file(path), description(backup_description_path(path));
    for (PendingFile* pending : {&file, &description})
        if (!pending->create()) return refuse(kPrefix + quoted(pending->path()) + " cannot be written: " + pending->error());

    cdrw::FlashRead read;
    cdrw::FlashReadFailure failure;
    // Both temporaries are still empty here, and returning removes them.
    if (!cdrw::read_chosen_flash(pc, argc, "Backup", read, failure)) {
        cdrw::printf("\nBackup failed at the %s: %s.\n", failure.step.c_str(), failure.detail.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "cdrwupd: --backup: failed at the %s: %s; \"%s\" was not written\n", failure.step.c_str(),
                     failure.detail.c_str(), path.c_str());
        return kBackupFailed;
    }

    // The digest is of the bytes as they came back from the file.
    std::vector<std::uint8_t> written;
    if (!file.write(read.bytes, written))
        return refuse(kPrefix + quoted(path) + " could not be written in full: " + file.error());
    std::string digest = sha256_hex(written);
    std::string text = description_text(path, read, written.size(), digest);
    std::vector<std::uint8_t> text_written;
    if (!description.write(std::vector<std::uint8_t>(text.begin(), text.end()), text_written))
        return refuse(kPrefix + quoted(description.path()) + " could not be written in full: " + description.error());
    // FILE goes first, so a failure here leaves no new description without its data.
    if (!file.commit(target.force)) {
        if (file.error_number() == EEXIST)
            return refuse(kPrefix + quoted(path) + " appeared while the drive was read and is kept; give --force to replace it");
        return refuse(kPrefix + quoted(path) + " could not be put in place: " + file.error());
    }
    if (!description.commit(target.force))
        return refuse(kPrefix + quoted(path) + " is saved, but " + quoted(description.path()) +
                      " could not be put beside it: " + description.error());
    // Both files share a folder, so one sync covers both renames. A failure is reported as
    // kHostError although both are already in place.
    if (int error = 0; !sync_folder(path, error))
        return refuse(kPrefix + quoted(path) + " is saved, but its folder could not be synced: " + std::strerror(error));

    cdrw::printf("Saved %s: %s, %d bytes\nSHA-256 %s\nThe drive and chip it came from: %s\n", path.c_str(), read.chip.c_str(),
                 static_cast<int>(written.size()), digest.c_str(), description.path().c_str());
    return 0;
}

}  // namespace app

#include "app/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace app {

namespace {

namespace fs = std::filesystem;

// A full trace is tens of millions of short lines: written in large blocks.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// A file name is at most 255 bytes; the temporary's must fit beside its tail.
constexpr std::size_t kNameKept = 200;

std::string in_quotes(const std::string& path) { return "\"" + path + "\""; }

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// Six characters for a name no other run picks at the same moment.
std::string random_tag() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += kLetters[generator() % (sizeof kLetters - 1)];
    return tag;
}

}  // namespace

bool OutputFile::open(const std::string& option, const std::string& path, std::string& problem, bool streams) {
    discard();
    option_ = option;
    path_ = path;
    error_ = 0;
    auto refuse = [&](const std::string& what) {
        problem = option + ": " + in_quotes(path) + " " + what;
        return false;
    };

    struct stat here {};
    bool present = lstat(path.c_str(), &here) == 0;
    // A link to a device or a pipe (/dev/stdout, /dev/fd/N) is written
    // through when it is the user's own or the system's, as the kernel
    // trusts links; any other link is replaced, never followed.
    if (present && S_ISLNK(here.st_mode) && streams && (here.st_uid == geteuid() || here.st_uid == 0)) {
        struct stat target {};
        if (stat(path.c_str(), &target) == 0 &&
            (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISDIR(target.st_mode)))
            here = target;
    }
    if (present && S_ISDIR(here.st_mode)) return refuse("is a folder");
    if (present && streams && (S_ISCHR(here.st_mode) || S_ISFIFO(here.st_mode))) {
        // Not blocking on a pipe nobody reads: that is an error, not a wait.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return refuse("cannot be written" + because(errno));
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }
    if (present && !S_ISREG(here.st_mode) && !S_ISLNK(here.st_mode)) return refuse("is not a regular file");
    if (present && S_ISREG(here.st_mode) && access(path.c_str(), W_OK) != 0)
        return refuse("cannot be written" + because(errno));

    fs::path named(path);
    std::string name = named.filename().string();
    if (name.empty() || name == "." || name == "..") return refuse("names a folder, not a file");
    fs::path folder = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = (folder / (name.substr(0, kNameKept) + ".part-" + random_tag())).string();
        fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = temporary;
            return true;
        }
        if (errno != EEXIST) return refuse("cannot be written" + because(errno));
    }
    return refuse("cannot be written (no free temporary name beside it)");
}

bool OutputFile::flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < used_) {
        ssize_t put = ::write(fd_, buffer_.data() + done, used_ - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) error_ = put < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(put);
    }
    used_ = 0;
    return error_ == 0;
}

void OutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0 || error_ != 0) return;
    if (buffer_.empty()) buffer_.resize(kBufferBytes);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && error_ == 0) {
        if (used_ == buffer_.size()) flush();
        std::size_t part = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, part);
        used_ += part;
        bytes += part;
        size -= part;
    }
}

bool OutputFile::commit(std::string& problem) {
    if (fd_ < 0) {
        problem = option_ + ": " + in_quotes(path_) + " was not opened";
        return false;
    }
    flush();
    // On disk before the rename, so that the name never holds a file cut short.
    if (error_ == 0 && !temporary_.empty() && fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        problem = option_ + ": " + in_quotes(path_) + " could not be put in place" + because(errno);
        discard();
        return false;
    }
    if (error_ != 0) {
        problem = option_ + ": " + in_quotes(path_) + " could not be written in full" + because(error_);
        discard();
        return false;
    }
    temporary_.clear();
    buffer_ = {};
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    used_ = 0;
}

}  // namespace app

/*
 * Reads a whole file into memory under a size limit, and makes text fit for a message. The file is
 * opened first and then judged through its descriptor, so the checks and the reads concern the
 * same file even if the path changes meanwhile. The caller's buffer is replaced only on success;
 * each failure sets a reason instead.
 */
#include "app/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app {

namespace {

const char* what_it_is(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Closes the file on each of the many returns below.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

FileProblem read_regular_file(const std::string& path, std::size_t most, std::vector<std::uint8_t>& bytes,
                              std::string& why) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        why = std::strerror(errno);
        return FileProblem::Unreadable;
    }
    struct stat status {};
    if (fstat(file.fd, &status) != 0) {
        why = std::strerror(errno);
        return FileProblem::Unreadable;
    }
    // Opening a folder for reading succeeds, so the system's usual error has to be supplied here.
    if (S_ISDIR(status.st_mode)) {
        why = std::strerror(EISDIR);
        return FileProblem::Unreadable;
    }
    if (!S_ISREG(status.st_mode)) {
        why = what_it_is(status.st_mode);
        return FileProblem::NotRegular;
    }
    auto too_large = [&] {
        why = "larger than " + std::to_string(most) + " bytes";
        return FileProblem::TooLarge;
    };
    // Refuses a file known to be too big before the buffer is allocated.
    if (status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) > most) return too_large();
    // The size is only a hint (a file in /proc says 0, a file may grow): read
    // up to one byte past the bound.
    std::vector<std::uint8_t> read_in(most + 1);
    std::size_t got = 0;
    while (got < read_in.size()) {
        ssize_t n = read(file.fd, read_in.data() + got, read_in.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return FileProblem::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // With a bound of 10 the buffer has 11 bytes: a file of exactly 10 passes, and an eleventh
    // byte proves it too large without reading further.
    if (got > most) return too_large();
    read_in.resize(got);
    bytes = std::move(read_in);
    return FileProblem::None;
}

// The bound counts characters of the input, so escapes can make the result longer: a newline takes
// four characters. Bytes from 0x80 up pass unchanged.
std::string cut_for_message(const std::string& text, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            // Backslash, x, two digits and the closing null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += text[i];
        }
    }
    if (text.size() > most) out += "...";
    return out;
}

}  // namespace app

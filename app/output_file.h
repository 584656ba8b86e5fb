// One file a run writes, complete or absent: checked and opened before the
// run under a unique temporary name in its own folder, written, and renamed
// over its path only when every byte is on disk. A path already there is
// left as it was until then; a link there is replaced, never followed. A
// path that names a character device or a pipe (/dev/null, a FIFO) has no
// folder to stage in and is written as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace app {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // `option` names the file in messages ("--report"). False with one line
    // (without the "cdrwupd: ") in `problem` when it cannot be written.
    // `streams`: the user named the path, and it may be a device or a pipe
    // or a link of the user's own (or root's) to one; otherwise (a name the
    // host made up in a folder) a link is always replaced.
    bool open(const std::string& option, const std::string& path, std::string& problem, bool streams = true);
    bool is_open() const { return fd_ >= 0; }

    // Buffered; after the first failure the rest is dropped and commit() tells it.
    void write(const void* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Puts the file in place. False with one line in `problem` naming the
    // error; what was partly written is removed and the path left as it was.
    bool commit(std::string& problem);
    // Removes the temporary file; the path stays as it was.
    void discard();

    const std::string& path() const { return path_; }

private:
    bool flush();
    std::string failed(const char* what, int error) const;

    std::string option_;
    std::string path_;
    std::string temporary_;  // empty for a device or a pipe, written in place
    int fd_ = -1;
    int error_ = 0;  // the first write's errno
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace app

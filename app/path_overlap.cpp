/*
 * Turns paths into identities and compares the outputs with the inputs, then with one another,
 * returning a message for the first match. Outputs are looked up once, an input again for each
 * output it is compared with.
 */
#include "app/path_overlap.h"

#include <sys/stat.h>

#include <filesystem>

namespace app {

namespace {

namespace fs = std::filesystem;

struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool character_device = false;
    std::string where;  // when it does not exist: canonical folder and name

    bool same(const Identity& other) const {
        // A path that exists never matches one that does not.
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : where == other.where;
    }
};

Identity identity(const std::string& path) {
    Identity id;
    struct stat found {};
    // stat follows symbolic links, so a link and its target count as one file.
    if (stat(path.c_str(), &found) == 0) {
        id.exists = true;
        id.device = found.st_dev;
        id.inode = found.st_ino;
        id.character_device = S_ISCHR(found.st_mode);
        return id;
    }
    fs::path named(path);
    // A bare name has an empty parent, which is read as the current folder.
    fs::path folder = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    std::error_code error;
    // Resolving the folder makes "out/../a.txt" and "a.txt" equal while neither exists, with "out"
    // a plain folder; on an error the folder is compared as given.
    fs::path canonical = fs::weakly_canonical(fs::absolute(folder, error), error);
    id.where = ((error ? folder : canonical) / named.filename()).lexically_normal().string();
    return id;
}

std::string told(const NamedPath& output, const NamedPath& other, const char* tail) {
    return output.label + ": \"" + output.path + "\" is the same file as " + other.label + " \"" + other.path + "\"" +
           tail;
}

}  // namespace

std::string path_overlap(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs) {
    std::vector<Identity> written;
    for (const NamedPath& output : outputs) written.push_back(identity(output.path));
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (const NamedPath& input : inputs)
            if (written[i].same(identity(input.path))) return told(outputs[i], input, ", an input of the run");
    // Starting j after i tests a pair once and never an output with itself.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (written[i].same(written[j]) && !(written[i].character_device && written[j].character_device))
                return told(outputs[j], outputs[i], "");
    return "";
}

}  // namespace app

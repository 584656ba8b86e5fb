// The peer tests need QEMU on PATH; without it they are skipped, saying why.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qemupc/qemu_command.h"

// Looks through the PATH entries for an executable QEMU, which the macro uses to skip a test.
inline bool qemu_installed() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    // The <= also visits an empty last entry, which means the current directory.
    for (std::size_t start = 0; start <= dirs.size();) {
        // Without a further colon, npos is cut to the length.
        std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / qemupc::kQemuProgram;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// GTEST_SKIP returns from the enclosing function, so use this in the test body itself.
#define NEED_QEMU()                                                                         \
    do {                                                                                    \
        if (!qemu_installed()) GTEST_SKIP() << qemupc::kQemuProgram << " is not installed"; \
    } while (0)

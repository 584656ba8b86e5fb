#include "qemupc/qemu_pc.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qemupc {

namespace {

// A disk needs a medium for QEMU to attach it; the updater reads none of it.
constexpr off_t kDiskImageBytes = 1 << 20;

void make_disk_image(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw QemuError("cannot create the disk image " + path.string() + ": " + std::strerror(errno));
    bool sized = ftruncate(fd, kDiskImageBytes) == 0;
    int error = errno;
    close(fd);
    if (!sized) throw QemuError("cannot size the disk image " + path.string() + ": " + std::strerror(error));
}

}  // namespace

QemuPc::QemuPc(const sim::MachineConfig& config, std::chrono::milliseconds answer_limit,
               std::chrono::milliseconds conversation_limit, Repeats repeats) {
    make_private_dir();
    try {
        std::string error;
        if (!qemu_command(config, dir_, command_, error)) throw LayoutError(error);
        for (const std::filesystem::path& image : command_.disk_images) make_disk_image(image);
        qemu_ = std::make_unique<QemuProcess>(command_.argv, (dir_ / "qemu-stderr.txt").string());
        connect(*qemu_, config, answer_limit, conversation_limit, repeats);
    } catch (...) {
        machine_.reset();
        link_.reset();
        qemu_.reset();
        remove_private_dir();
        throw;
    }
}

QemuPc::QemuPc(const sim::MachineConfig& config, QtestPeer& peer, std::chrono::milliseconds answer_limit,
               std::chrono::milliseconds conversation_limit, Repeats repeats) {
    connect(peer, config, answer_limit, conversation_limit, repeats);
}

void QemuPc::connect(QtestPeer& peer, const sim::MachineConfig& config, std::chrono::milliseconds answer_limit,
                     std::chrono::milliseconds conversation_limit, Repeats repeats) {
    link_ = std::make_unique<QtestLink>(peer, answer_limit, conversation_limit);
    machine_ = std::make_unique<sim::Machine>();
    machine_->clock().set_cycle_ns(config.port_cycle_ns);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        sim::IdeChannel& ide = machine_->channel(static_cast<int>(channel));
        channels_[channel] =
            std::make_unique<QemuChannel>(*link_, machine_->clock(), ide.base(), ide.control(), false, repeats);
    }
    link_->on_irq([this](int irq, bool level) {
        if (irq != 14 && irq != 15) return;  // only the IDE lines reach the simulated controllers
        std::size_t channel = static_cast<std::size_t>(irq - 14);
        if (channels_[channel]->line() == level) return;
        channels_[channel]->set_line(level);
        // QEMU may move a line before the ports are there (before its
        // first answer): they take the level as they come.
        for (QemuIdePort* port : ports_[channel])
            if (port) port->line_changed();
    });
    link_->intercept_irqs();
    // QEMU holds its files open now: the folder goes at once, so that
    // nothing is left behind even when the host is killed.
    remove_private_dir();

    for (std::size_t channel = 0; channel < 2; ++channel) {
        for (std::size_t position = 0; position < 2; ++position) {
            auto port = std::make_unique<QemuIdePort>(*channels_[channel]);
            ports_[channel][position] = port.get();
            machine_->attach(static_cast<int>(channel * 2 + position), std::move(port));
        }
        // A line QEMU raised before the ports were there reaches the controller now.
        if (channels_[channel]->line())
            for (QemuIdePort* port : ports_[channel]) port->line_changed();
    }
}

void QemuPc::on_standstill(std::function<void(int, bool)> told) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
        std::function<void(bool)> each;
        if (told) each = [told, channel](bool standing_still) { told(static_cast<int>(channel), standing_still); };
        channels_[channel]->on_standstill(kStandstillNs, std::move(each));
    }
}

QemuPc::~QemuPc() {
    machine_.reset();
    link_.reset();
    qemu_.reset();
    remove_private_dir();
}

void QemuPc::remove_private_dir() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
}

void QemuPc::make_private_dir() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "cdrwupd-qemu-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw QemuError("cannot make a private folder in " + base.string() + ": " + std::strerror(errno));
    dir_ = pattern;
}

}  // namespace qemupc

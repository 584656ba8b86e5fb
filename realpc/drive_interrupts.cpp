#include "realpc/drive_interrupts.h"

#include "platform/ata.h"

namespace realpc {

namespace {

using cdrw::kStatusBsy;
using cdrw::kStatusDrq;
using Event = TaskFileObserver::Event;
using Phase = TaskFileObserver::Phase;
constexpr int kIrqs[2] = {14, 15};

}  // namespace

DriveInterrupts::DriveInterrupts(PortBus& ports, pckit::InterruptControllers& pics) : ports_(ports), pics_(pics) {}

void DriveInterrupts::wrote(WORD port, BYTE value) {
    const TaskFileObserver::Observed seen = task_files_.wrote(port, value);
    if (seen.event == Event::CommandOut) settle(seen.channel);
}

void DriveInterrupts::read(WORD port, BYTE value) { task_files_.read(port, value); }

void DriveInterrupts::read_data_word(WORD port) {
    // A drive may put up the next block at once, without a busy state in
    // between: once the whole block is taken, the next DRQ is a new event.
    const TaskFileObserver::Observed seen = task_files_.read_data_word(port);
    if (seen.event == Event::BlockTaken) announced_[static_cast<std::size_t>(seen.channel)] = false;
}

void DriveInterrupts::wrote_data_word(WORD port) {
    const TaskFileObserver::Observed seen = task_files_.wrote_data_word(port);
    if (seen.event != Event::PacketSent) return;
    settle(seen.channel);
    announced_[static_cast<std::size_t>(seen.channel)] = false;
}

// Status is not valid for 400 ns after a command or a packet; four reads of
// Alternate Status give the drive that time.
void DriveInterrupts::settle(int channel) {
    for (int i = 0; i < 4; ++i) ports_.inb(task_files_.channel(channel).alternate);
}

void DriveInterrupts::raise(int channel) {
    if (task_files_.channel(channel).interrupts_enabled) pics_.pulse_irq(kIrqs[channel]);
}

void DriveInterrupts::poll() {
    for (int channel = 0; channel < 2; ++channel) {
        const TaskFileObserver::Channel& at = task_files_.channel(channel);
        if (at.phase != Phase::DataIn && at.phase != Phase::Command) continue;
        bool& announced = announced_[static_cast<std::size_t>(channel)];
        BYTE status = ports_.inb(at.alternate);
        if (status & kStatusBsy) {
            announced = false;
            continue;
        }
        if (at.phase == Phase::Command) {
            task_files_.command_ended(channel);
            raise(channel);
            continue;
        }
        if (status & kStatusDrq) {
            if (announced) continue;
            announced = true;
            task_files_.new_block(channel);
        } else {
            task_files_.command_ended(channel);  // the command has ended
        }
        raise(channel);
    }
}

}  // namespace realpc

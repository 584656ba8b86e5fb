// A device on an IDE channel, as the channel sees it.
//
// Register numbers are offsets in the command block (0 data, 1 error /
// features, 2 sector count / interrupt reason, 3 sector number, 4 cylinder
// low / byte count low, 5 cylinder high / byte count high, 6 drive/head,
// 7 status / command) and kControl for the control block's alternate status
// / device control register (0x3F6 / 0x376).
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

namespace ide {
constexpr int kData = 0;
constexpr int kError = 1;      // read
constexpr int kFeatures = 1;   // write
constexpr int kSectorCount = 2;
constexpr int kSectorNumber = 3;
constexpr int kCylinderLow = 4;
constexpr int kCylinderHigh = 5;
constexpr int kDriveHead = 6;
constexpr int kStatus = 7;     // read
constexpr int kCommand = 7;    // write
constexpr int kControl = 8;    // alternate status (read), device control (write)

// The command block's registers by number, as read and as written.
inline constexpr const char* kReadNames[8] = {
    "Data", "Error", "Sector Count / Interrupt Reason", "Sector Number", "Cylinder Low / Byte Count Low",
    "Cylinder High / Byte Count High", "Drive/Head", "Status"};
inline constexpr const char* kWriteNames[8] = {
    "Data", "Features", "Sector Count", "Sector Number", "Cylinder Low / Byte Count Low",
    "Cylinder High / Byte Count High", "Drive/Head", "Command"};

constexpr std::uint8_t kBsy = 0x80;
constexpr std::uint8_t kDrdy = 0x40;
constexpr std::uint8_t kDsc = 0x10;
constexpr std::uint8_t kDrq = 0x08;
constexpr std::uint8_t kErr = 0x01;

// Command register values.
constexpr std::uint8_t kCmdDeviceReset = 0x08;
constexpr std::uint8_t kCmdPacket = 0xA0;
constexpr std::uint8_t kCmdIdentifyPacketDevice = 0xA1;
constexpr std::uint8_t kCmdIdentifyDevice = 0xEC;
constexpr std::uint8_t kCmdEnterUpgrade = 0x80;  // vendor: the task file becomes the flash window
constexpr std::uint8_t kCmdLeaveUpgrade = 0x81;  // vendor: the normal firmware starts again
}  // namespace ide

class IdeDevice {
public:
    virtual ~IdeDevice() = default;

    // Register reads and writes while this device is the selected one.
    // Writes to registers 1 to 6 and to the device control register reach
    // both devices of a channel (`selected` tells this one whether it is
    // addressed); the command register and data reach the selected device.
    virtual std::uint8_t read_register(int reg) = 0;
    virtual void write_register(int reg, std::uint8_t value, bool selected) = 0;
    virtual std::uint16_t read_data() = 0;
    virtual void write_data(std::uint16_t value) = 0;

    // The device's interrupt request; the channel drives INTRQ from the
    // selected device's. The device calls irq_changed() whenever it changes.
    virtual bool interrupt_pending() const = 0;
    void connect(std::function<void()> irq_changed) { irq_changed_ = std::move(irq_changed); }

protected:
    void irq_changed() {
        if (irq_changed_) irq_changed_();
    }

private:
    std::function<void()> irq_changed_;
};

}  // namespace sim

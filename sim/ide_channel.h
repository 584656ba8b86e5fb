// One IDE channel: a shared task file with a master and a slave position.
//
// The drive/head register chooses which device answers reads. With no device
// at all the bus floats and reads 0xFF; with the selected position empty and
// the other present, the present device answers for it with 0x00.
//
// Every port access of an upgrade passes through here, so the register paths
// are defined in this header and call the simulated PC's own device classes
// as what they are (see on_device()).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "sim/ata_disk.h"
#include "sim/atapi_drive.h"
#include "sim/ide_device.h"

namespace sim {

class IdeChannel {
public:
    IdeChannel(std::uint16_t base, std::uint16_t control, int irq) : base_(base), control_(control), irq_(irq) {}
    IdeChannel(const IdeChannel&) = delete;
    IdeChannel& operator=(const IdeChannel&) = delete;

    std::uint16_t base() const { return base_; }
    std::uint16_t control() const { return control_; }
    int irq() const { return irq_; }

    // position 0 is the master, 1 the slave.
    void attach(int position, std::unique_ptr<IdeDevice> device);
    void detach_all() {
        attach(1, nullptr);
        attach(0, nullptr);
    }
    IdeDevice* device(int position) const { return devices_[static_cast<std::size_t>(position)].get(); }
    int selected() const { return selected_; }

    // `reg` as in ide_device.h. Each register has its own path, so that
    // the register number is a constant all the way down to the device.
    std::uint8_t read(int reg) {
        switch (reg) {
        case ide::kData: return read_register<ide::kData>();
        case ide::kError: return read_register<ide::kError>();
        case ide::kSectorCount: return read_register<ide::kSectorCount>();
        case ide::kSectorNumber: return read_register<ide::kSectorNumber>();
        case ide::kCylinderLow: return read_register<ide::kCylinderLow>();
        case ide::kCylinderHigh: return read_register<ide::kCylinderHigh>();
        case ide::kDriveHead: return read_register<ide::kDriveHead>();
        case ide::kStatus: return read_register<ide::kStatus>();
        default: return read_register<ide::kControl>();
        }
    }

    void write(int reg, std::uint8_t value) {
        switch (reg) {
        case ide::kData: write_register<ide::kData>(value); return;
        case ide::kFeatures: write_register<ide::kFeatures>(value); return;
        case ide::kSectorCount: write_register<ide::kSectorCount>(value); return;
        case ide::kSectorNumber: write_register<ide::kSectorNumber>(value); return;
        case ide::kCylinderLow: write_register<ide::kCylinderLow>(value); return;
        case ide::kCylinderHigh: write_register<ide::kCylinderHigh>(value); return;
        case ide::kDriveHead: write_register<ide::kDriveHead>(value); return;
        case ide::kCommand: write_register<ide::kCommand>(value); return;
        default: write_register<ide::kControl>(value); return;
        }
    }

    // Quiet accesses move no interrupt line: one of the simulated PC's own
    // drives is addressed with nothing or one of the PC's own disks beside
    // it, and nothing these do with the access raises or takes off a
    // request. The port entry then looks at the requests once, before the
    // write or after the read, and calls the register function below with
    // `Quiet`, which knows the devices' classes from it.
    //
    // A task-file write that keeps the selection.
    template <int Reg>
    [[gnu::always_inline]] bool quiet_write(std::uint8_t value) const {
        if constexpr (Reg == ide::kDriveHead) return quiet_ && ((value >> 4) & 1) == selected_;
        else return quiet_ && Reg >= ide::kFeatures && Reg <= ide::kCylinderHigh;
    }
    // A read of such a drive with no interrupt request to take off, of any
    // register but Cylinder Low (whose read may end a data block).
    template <int Reg>
    [[gnu::always_inline]] bool quiet_read() const {
        if constexpr (Reg == ide::kCylinderLow) return false;
        else return quiet_ && static_cast<const AtapiDrive&>(*addressed_.device).reads_change_nothing();
    }

    // The paths of every register access are always inlined, their calls of
    // the devices included, so that a quiet access is one function even in
    // the sanitizer build, whose larger code the compiler would not inline.
    template <int Reg, bool Quiet = false>
    [[gnu::always_inline]] std::uint8_t read_register() {
        return on_device<Quiet ? Known::Drive : Known::Nothing>(
            addressed_.kind, addressed_.device,
            [](auto& device) __attribute__((always_inline)) { return device.read_register(Reg); },
            [this] { return other_present() ? std::uint8_t{0x00} : std::uint8_t{0xFF}; });
    }

    template <int Reg, bool Quiet = false>
    [[gnu::always_inline]] void write_register(std::uint8_t value) {
        if constexpr (Reg == ide::kCommand) {
            on_device(addressed_.kind, addressed_.device,
                      [value](auto& device) { device.write_register(ide::kCommand, value, true); });
        } else {
            // The line follows the selected device's request; a device's own
            // changes come through irq_changed(), so only a change of selection
            // or of nIEN needs a look here.
            bool line_may_change = false;
            if constexpr (Reg == ide::kDriveHead && !Quiet) {
                int selected = (value >> 4) & 1;
                line_may_change = selected != selected_;
                if (line_may_change) select(selected);
            } else if constexpr (Reg == ide::kControl) {
                bool enabled = !(value & 0x02);
                line_may_change = enabled != interrupts_enabled_;
                interrupts_enabled_ = enabled;
            }
            // The addressed device last: its part (a window step, perhaps
            // the chip's write) is then the last thing the access does. Both
            // seats are read before either device's stores, which the
            // compiler could not otherwise move them past.
            const Kind beside_kind = beside_.kind, addressed_kind = addressed_.kind;
            IdeDevice* const beside = beside_.device;
            IdeDevice* const addressed = addressed_.device;
            on_device<Quiet ? Known::Disk : Known::Nothing>(
                beside_kind, beside,
                [value](auto& device) __attribute__((always_inline)) { device.write_register(Reg, value, false); });
            on_device<Quiet ? Known::Drive : Known::Nothing>(
                addressed_kind, addressed,
                [value](auto& device) __attribute__((always_inline)) { device.write_register(Reg, value, true); });
            if (line_may_change) update_irq();
        }
    }

    std::uint16_t read_data() {
        return on_device(addressed_.kind, addressed_.device, [](auto& device) { return device.read_data(); },
                         [this] { return other_present() ? std::uint16_t{0x0000} : std::uint16_t{0xFFFF}; });
    }

    void write_data(std::uint16_t value) {
        on_device(addressed_.kind, addressed_.device, [value](auto& device) { device.write_data(value); });
    }

    // Called with the INTRQ level whenever it may have changed.
    void set_irq_sink(std::function<void(bool)> sink) { irq_sink_ = std::move(sink); }
    bool intrq() const;

private:
    // What sits at a position, found once as it is attached: the channel
    // calls the simulated PC's own two device classes as what they are, so
    // that their register paths inline into the port access; any other
    // device (a test or fuzz double, a decorator) takes the virtual calls.
    enum class Kind : std::uint8_t { Empty, Drive, Disk, Other };
    struct Seat {
        IdeDevice* device = nullptr;
        Kind kind = Kind::Empty;
    };

    // What the caller knows of a seat: nothing; that it holds a disk or
    // nothing (the seat beside in a quiet access); that it holds a drive.
    enum class Known : std::uint8_t { Nothing, Disk, Drive };

    // Runs `call` on `device`, of class `kind`, or `empty` when there is
    // none. (A seat is taken apart into its two fields: copied whole, it
    // is a memory copy that the sanitizers check as such.)
    template <Known known = Known::Nothing, typename Call, typename Empty>
    [[gnu::always_inline]] static std::invoke_result_t<Call, IdeDevice&> on_device(Kind kind, IdeDevice* device,
                                                                                  Call call, Empty empty) {
        if constexpr (known == Known::Drive) {
            return call(static_cast<AtapiDrive&>(*device));
        } else if constexpr (known == Known::Disk) {
            return call(static_cast<AtaDisk&>(*device));  // a disk, or the stand-in of an empty seat
        } else {
            switch (kind) {
            case Kind::Drive: return call(static_cast<AtapiDrive&>(*device));
            case Kind::Disk: return call(static_cast<AtaDisk&>(*device));
            case Kind::Other: return call(*device);
            case Kind::Empty: break;
            }
            return empty();
        }
    }
    template <Known known = Known::Nothing, typename Call>
    [[gnu::always_inline]] static void on_device(Kind kind, IdeDevice* device, Call call) {
        on_device<known>(kind, device, call, [] {});
    }

    void select(int position);
    bool other_present() const { return devices_[static_cast<std::size_t>(1 - selected_)] != nullptr; }
    void update_irq();

    std::uint16_t base_;
    std::uint16_t control_;
    int irq_;
    std::array<std::unique_ptr<IdeDevice>, 2> devices_;
    std::array<Kind, 2> kinds_{Kind::Empty, Kind::Empty};
    // The selected position's device and the one beside it, as the
    // selection stands. An empty seat beside holds a stand-in disk that
    // nothing reads, which latches a quiet access's writes: one store, no
    // test.
    Seat addressed_;
    Seat beside_;
    AtaDisk no_disk_;
    int selected_ = 0;
    bool quiet_ = false;  // a drive addressed, a disk or nothing beside it
    bool interrupts_enabled_ = true;  // nIEN of device control, inverted
    bool irq_level_ = false;           // what the sink was last told
    std::function<void(bool)> irq_sink_;
};

}  // namespace sim

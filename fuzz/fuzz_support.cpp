/*
 * Ties three layers together for the fuzz targets. WatchedDrive sits between the updater and the
 * simulated drive and passes on to its WindowWatch the window writes the drive took and the Sector
 * Number bytes the updater got. The watch stamps reads and changes of each chip address from one
 * rising sequence, so that comparing two stamps tells which came later. run_checked runs the
 * program, and when the console shows "Finished!" it asks the watch that was active last whether
 * the image is proven. A property that does not hold ends in fail, which does not return.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "driver/run.h"
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/machine_fields.h"

namespace fuzzing {

namespace {

constexpr std::uint32_t kImageSize = 0x40000;
// One counter for all watches, so that the activity of two drives can be compared. It is raised
// before it is copied, which leaves 0 to mean a watch that saw no traffic.
std::uint64_t activity_clock = 0;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", value);
    return text;
}

// A progress counter rewritten in place: "\b\b\b" and "NN%".
bool counter_at(const std::string& text, std::size_t at) {
    // The length test comes first and keeps the highest index, at + 5, inside the text. The casts
    // matter because isdigit is undefined for a negative char.
    return at + 6 <= text.size() && text.compare(at, 3, "\b\b\b") == 0 && std::isdigit(static_cast<unsigned char>(text[at + 3])) &&
           std::isdigit(static_cast<unsigned char>(text[at + 4])) && text[at + 5] == '%';
}

// The end of the console stream, its backspaces and carriage returns shown
// and each run of progress counters cut to its last.
std::string tail(const std::string& text, std::size_t length) {
    std::string squeezed;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A counter is dropped only when another follows directly, so the last of a run stays:
        // "\b\b\b10%\b\b\b11%" becomes "\b\b\b11%".
        if (counter_at(text, at) && counter_at(text, at + 6)) {
            // Five here and one from the loop's own increment pass over the six characters of a
            // counter.
            at += 5;
            continue;
        }
        squeezed += text[at];
    }
    std::string shown;
    // The cut is made after the squeezing and before the escapes are written out, so the result
    // can be longer than `length`.
    for (char c : squeezed.size() <= length ? squeezed : squeezed.substr(squeezed.size() - length)) {
        if (c == '\b') shown += "\\b";
        else if (c == '\r') shown += "\\r";
        else shown += c;
    }
    return shown;
}

}  // namespace

void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** property broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::vector<std::uint8_t>& image() {
    // Read once, on the first call; later calls give the same vector. A file that cannot be opened
    // gives no bytes and so fails the size check.
    static const std::vector<std::uint8_t> firmware = [] {
        std::ifstream in(CDRW_PACKED_FIRMWARE, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != kImageSize) fail("cannot read the packed firmware " CDRW_PACKED_FIRMWARE);
        return bytes;
    }();
    return firmware;
}

// --- WindowWatch ---------------------------------------------------------------

WindowWatch::WindowWatch(std::uint32_t chip_size)
    : mask_(chip_size - 1), last_change_(chip_size, 0), last_read_(chip_size, 0), read_value_(chip_size, 0) {}

void WindowWatch::touch() { last_activity_ = ++activity_clock; }

bool WindowWatch::wrote(int reg, std::uint8_t value) {
    touch();
    // The updater's own value replaces the flash byte in the register. This comes before the
    // decoder is fed, so that a read strobe completed by this same write can make the register
    // valid again.
    if (reg == sim::ide::kSectorNumber) read_valid_ = false;
    const sim::WindowEvent event = decoder_.feed(reg, value);
    switch (event.kind) {
    case sim::WindowEvent::Kind::Read:
        read_valid_ = true;
        // Masked here because it indexes the per-address vectors. The address of a write strobe is
        // kept as decoded, and changed() wraps it.
        read_address_ = event.address & mask_;
        return false;
    case sim::WindowEvent::Kind::Write:
        last_write_ = event.address;
        last_data_ = event.data;
        return true;
    default: return false;
    }
}

void WindowWatch::read_sector_number(std::uint8_t seen) {
    touch();
    // Without a read strobe before it, the byte is not from the flash and proves nothing.
    if (!read_valid_) return;
    // A repeated read replaces both stamp and value, so a wrong byte read later undoes an earlier
    // good one.
    last_read_[read_address_] = ++sequence_;
    read_value_[read_address_] = seen;
}

// Only the window state goes; the stamps of bytes already read back stay and still count.
void WindowWatch::forget_window() {
    decoder_.forget();
    read_valid_ = false;
}

void WindowWatch::changed(std::uint32_t start, std::uint32_t length) {
    // The whole range shares one stamp, later than every read so far, so each address in it must
    // be read again.
    std::uint64_t at = ++sequence_;
    for (std::uint32_t i = 0; i < length; ++i) last_change_[(start + i) & mask_] = at;
}

void WindowWatch::changed_all() { std::fill(last_change_.begin(), last_change_.end(), ++sequence_); }

bool WindowWatch::image_verified(std::string& why) const {
    const std::vector<std::uint8_t>& want = image();
    for (std::uint32_t address = 0; address < kImageSize; ++address) {
        std::uint32_t at = address & mask_;
        // Equal stamps fail too: an address neither read nor changed has 0 in both. After a change
        // stamped 2, a read stamped 3 passes.
        if (last_read_[at] <= last_change_[at]) {
            why = "flash address " + hex(address) + " was not read back after its last change";
            return false;
        }
        // On a chip smaller than the image several image addresses share one entry. With 0x20000
        // bytes, 0x20005 wraps to 0x00005, and both pass only if the image holds the same byte at
        // each.
        if (read_value_[at] != want[address]) {
            why = "flash address " + hex(address) + " last read back as " + hex(read_value_[at]) +
                  ", the image holds " + hex(want[address]);
            return false;
        }
    }
    return true;
}

// --- WatchedDrive ----------------------------------------------------------------

WatchedDrive::WatchedDrive(std::unique_ptr<sim::IdeDevice> drive) : sim::FaultyDrive(std::move(drive)) {
    // The parameter hides the accessor of the same name and has been moved from, hence `this->`.
    // The counters are copied now so that sync_chip reports only operations begun after this
    // point.
    if (sim::FlashChip* chip = this->drive().chip()) {
        watch_ = std::make_unique<WindowWatch>(chip->model().size);
        seen_ = chip->counters();
    }
}

std::uint8_t WatchedDrive::read_register(int reg) {
    // Called before the drive is touched, so that a fault a subclass arms at this access already
    // acts on it.
    access();
    const std::uint8_t answered = drive().read_register(reg);
    const std::uint8_t value = filter_read(reg, answered);
    if (reg == sim::ide::kSectorNumber && value != answered) unreliable_read(value);
    if (watch_ && reg == sim::ide::kSectorNumber && drive().in_upgrade_mode()) {
        sim::FlashChip& chip = *drive().chip();
        // A byte read while the chip works is its status, not its contents:
        // when it happens to look like the image, a later check of the
        // contents proves nothing.
        if (chip.busy()) unreliable_read(value);
        // The watch gets the byte after the faults, as the updater saw it, not the one the drive
        // answered.
        watch_->read_sector_number(value);
    }
    return value;
}

void WatchedDrive::write_register(int reg, std::uint8_t value, bool selected) {
    access();
    const bool taken = filter_write(reg, value);
    // Tested before the return for a write not taken, since a dropped write must be reported as
    // well.
    if (last_write_tampered() && drive().in_upgrade_mode()) {
        if (watch_) watch_->cannot_judge();
        write_tampered();
    }
    if (!taken) return;
    sim::AtapiDrive& inner = drive();
    bool window = watch_ && selected && inner.in_upgrade_mode() && reg >= sim::ide::kFeatures &&
                  reg <= sim::ide::kCylinderHigh;
    if (!window) {
        take_write(reg, value, selected);
        if (watch_ && reg == sim::ide::kCommand &&
            (value == sim::ide::kCmdDeviceReset || value == sim::ide::kCmdEnterUpgrade ||
             value == sim::ide::kCmdLeaveUpgrade || value == sim::ide::kCmdPacket))
            watch_->forget_window();
        return;
    }
    sim::FlashChip& chip = *inner.chip();
    // This and the next three values must be taken before the write changes them. An unforeseen
    // complaint later means the drive ignored the write; the watch's decoder is then not fed, or
    // it would run ahead of the drive's.
    bool complaint_expected = watch_->out_of_protocol(reg, value);
    std::uint64_t complaints = inner.unexpected_window_cycles();
    std::uint64_t chip_complaints = chip.counters().unexpected_cycles;
    bool chip_busy = chip.busy();
    take_write(reg, value, selected);
    // A complaint the protocol does not explain: the drive was still busy
    // with its step and took nothing.
    if (inner.unexpected_window_cycles() != complaints && !complaint_expected) return;
    // Only a write strobe reaches the chip, and only a bus cycle can begin
    // an operation that changes it.
    if (!watch_->wrote(reg, value)) return;
    // Going from idle to busy marks the first byte of a page; the following bytes find the chip
    // busy already and add no new change.
    if (chip.model().page_write && !chip_busy && chip.busy() && chip.counters().unexpected_cycles == chip_complaints) {
        // The first byte loaded into a page: the whole page is written anew.
        std::uint32_t page = chip.model().page_size;
        // The mask needs a page size that is a power of two: with 128-byte pages, address 0x12345
        // gives the page from 0x12300 to 0x1237F.
        watch_->changed(watch_->last_write_address() & ~(page - 1), page);
    }
    sync_chip();
}

std::uint16_t WatchedDrive::read_data() {
    access();
    return drive().read_data();
}

void WatchedDrive::write_data(std::uint16_t value) {
    access();
    drive().write_data(value);
}

// Operations the chip began since the last look change its contents.
void WatchedDrive::sync_chip() {
    // Needs a watch and a chip, and must run after wrote() has stored the strobe's address,
    // because the counters tell that an operation began but not where.
    sim::FlashChip& chip = *drive().chip();
    const sim::FlashCounters& now = chip.counters();
    std::uint32_t address = watch_->last_write_address();
    if (now.chip_erases != seen_.chip_erases) watch_->changed_all();
    if (now.sector_erases != seen_.sector_erases) watch_->changed(chip.sector_start(address), chip.sector_size(address));
    if (now.byte_programs != seen_.byte_programs) watch_->changed(address, 1);
    seen_ = now;
}

// --- Machine-file faults --------------------------------------------------------

void fuzzed_faults(FuzzedDataProvider& input, sim::DriveConfig& drive) {
    for (const sim::FieldRow& row : sim::kMachineFields) {
        // Where the faults fire is left at the start: the seeds' bytes keep their meaning.
        if (row.place != sim::FieldPlace::Faults || row.places_faults) continue;
        // One byte is taken for each field used, whatever its kind or outcome, so changing one
        // choice does not shift the bytes of the others. When the input runs out the choice is 0,
        // which sets no fault.
        const std::uint8_t choice = input.ConsumeIntegral<std::uint8_t>();
        // For a count, 11 passes the test (11 % 4 is 3) and gives 11 >> 2 = 2, while 3 passes and
        // still gives 0. For a switch, 15 turns it on, as 15 % 8 is 7.
        if (row.kind == sim::FieldKind::Integer)
            sim::set_field(row, drive, choice % 4 == 3 ? (choice >> 2) % 4 : 0);
        else
            sim::set_field(row, drive, choice % 8 == 7);
    }
}

// Only counts are added up; faults that are switched on or off add nothing, and a field without a
// value counts as 0.
std::uint64_t counted_faults(const sim::DriveConfig& drive) {
    std::uint64_t count = 0;
    for (const sim::FieldRow& row : sim::kMachineFields)
        if (row.place == sim::FieldPlace::Faults && row.kind == sim::FieldKind::Integer && !row.places_faults)
            count += static_cast<std::uint64_t>(sim::field_value(row, drive).value_or(0));
    return count;
}

std::unique_ptr<WatchedDrive> watched(const sim::DriveConfig& config, sim::Clock& clock) {
    return std::make_unique<WatchedDrive>(sim::make_ide_device(config, clock));
}

// --- The checked run ---------------------------------------------------------------

Outcome run_checked(sim::Machine& pc, std::string_view keys, std::uint64_t budget_ns,
                    const std::vector<WindowWatch*>& watches) {
    Outcome outcome;
    pc.activate();
    pc.keyboard().set_script(keys);
    // Vectors and masks are noted before the program runs, for the comparison at the end.
    const cdrw::InterruptHandler vector76 = pc.vector(0x76);
    const cdrw::InterruptHandler vector77 = pc.vector(0x77);
    const std::uint8_t master_mask = pc.pics().master().imr();
    const std::uint8_t slave_mask = pc.pics().slave().imr();

    std::size_t scanned = 0;
    auto check_finished = [&] {
        static constexpr std::string_view kFinished = "Finished!";
        for (;;) {
            std::size_t at = outcome.console.find(kFinished, scanned);
            if (at == std::string::npos) break;
            scanned = at + kFinished.size();
            ++outcome.finished;
            // The judgement is made while the message is being printed, on the state at that
            // moment. Null entries and watches without traffic are passed over.
            WindowWatch* current = nullptr;
            for (WindowWatch* watch : watches)
                if (watch && watch->last_activity() > 0 && (!current || watch->last_activity() > current->last_activity()))
                    current = watch;
            std::string why;
            if (!current) fail("\"Finished!\" with no flash window traffic at all");
            if (current->judging() && !current->image_verified(why))
                fail("\"Finished!\" although " + why + "; the console ends:\n" + tail(outcome.console, 1500));
        }
        // The message may arrive split over two writes, so the last nine characters are searched
        // again next time. The condition only moves `scanned` forward, so a message already
        // counted is not found twice.
        if (outcome.console.size() > scanned + kFinished.size())
            scanned = outcome.console.size() - kFinished.size();
    };
    pc.screen().set_console_sink([&](std::string_view text) {
        outcome.console += text;
        check_finished();
    });

    // The budget is set as a point on the clock, not a duration, so the time already passed is
    // added.
    pc.clock().set_budget_ns(pc.clock().now() + budget_ns);
    try {
        outcome.status = cdrw::run_program(pc, 1);
    } catch (const sim::Hang& hang) {
        fail(std::string(hang.what()) + ", beyond the sum of the program's bounds; the console ends:\n" +
             tail(outcome.console, 1500));
    }
    // The sink refers to locals of this call and must be removed before they go out of scope.
    pc.screen().set_console_sink({});
    // CDRW_FUZZ_SHOW=1: what a run did, for looking at a reproducer.
    if (std::getenv("CDRW_FUZZ_SHOW"))
        std::fprintf(stderr, "status %d after %.3f virtual s, %llu port accesses\n%s\n", outcome.status,
                     static_cast<double>(pc.clock().now()) / 1e9,
                     static_cast<unsigned long long>(pc.port_accesses()), pc.screen().text().c_str());

    int status = outcome.status;
    if (status != 0 && (status < 242 || status > 255)) fail("exit status " + std::to_string(status));
    if (pc.heap().blocks_held() != 0)
        fail(std::to_string(pc.heap().blocks_held()) + " heap blocks still held at the end");
    if (pc.vector(0x76) != vector76 || pc.vector(0x77) != vector77) fail("an IDE interrupt vector was not put back");
    if (pc.pics().master().imr() != master_mask || pc.pics().slave().imr() != slave_mask)
        fail("the interrupt masks were not put back");
    return outcome;
}

}  // namespace fuzzing

// QEMU's answers read, a layout turned into QEMU's command line, and the
// conversation with a peer that breaks the protocol or goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qemupc/qemu_command.h"
#include "qemupc/qemu_pc.h"
#include "qemupc/qemu_process.h"
#include "qemupc/qtest_answer.h"
#include "qemupc/qtest_link.h"
#include "sim/machine_fields.h"

namespace {

using qemupc::QtestAnswer;
using Kind = QtestAnswer::Kind;

// Each row states the whole parsed result, so a field the line does not carry must hold its
// resting value: 0 for the value and -1 for the interrupt number. The answer is fresh for each
// row, which means nothing left from the row before can make a check pass.
TEST(QtestAnswer, LinesOfTheProtocolAreTaken) {
    struct Case {
        const char* line;
        Kind kind;
        // Tells a bare OK from an OK whose value happens to be zero; both would show 0 in value.
        bool has_value;
        std::uint32_t value;
        int irq;
    };
    const Case cases[] = {
        {"OK", Kind::Ok, false, 0, -1},
        {"OK 0x0058", Kind::Ok, true, 0x58, -1},
        {"OK 0xFFFFFFFF", Kind::Ok, true, 0xFFFFFFFF, -1},
        {"IRQ raise 14", Kind::IrqRaise, false, 0, 14},
        {"IRQ lower 255", Kind::IrqLower, false, 0, 255},
        {"FAIL Unknown command 'bogus'", Kind::Fail, false, 0, -1},
        {"FAIL", Kind::Fail, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QtestAnswer answer;
        std::string error;
        // Stops the test here on a refused line, because the fields compared below mean nothing
        // after a failed parse.
        ASSERT_TRUE(qemupc::parse_answer(c.line, answer, error)) << error;
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.has_value, c.has_value);
        EXPECT_EQ(answer.value, c.value);
        EXPECT_EQ(answer.irq, c.irq);
    }
}

TEST(QtestAnswer, AnythingElseIsRefusedWithAReason) {
    // Near misses of accepted lines: no 0x before the digits, no digits after it, nine digits
    // where 32 bits hold eight, a letter past f, an interrupt number of 256 where 255 is accepted
    // above, wrong case, and a blank at the end.
    const char* lines[] = {"",           "OK ",           "OK 58",          "OK 0x",         "OK 0x123456789",
                           "OK 0x00g0",  "OKAY",          "IRQ raise",      "IRQ raise 256", "IRQ raise -1",
                           "IRQ up 14",  "[S +0.1] OK",   "ok 0x0058",      "OK 0x0058 "};
    for (const char* line : lines) {
        QtestAnswer answer;
        std::string error;
        EXPECT_FALSE(qemupc::parse_answer(line, answer, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    // One byte more than kMaxAnswerLine, so the length limit is tested at its edge.
    QtestAnswer answer;
    std::string error;
    EXPECT_FALSE(qemupc::parse_answer(std::string(qemupc::kMaxAnswerLine + 1, 'O'), answer, error));
    // Control bytes are shown, not passed on to the operator's terminal.
    EXPECT_FALSE(qemupc::parse_answer("\x1b[2J", answer, error));
    // The escape byte has to appear as the four characters \x1B in the message, with the printable
    // rest of the line unchanged after it.
    EXPECT_NE(error.find("\\x1B[2J"), std::string::npos) << error;
}

// --- The command line -------------------------------------------------------------------

sim::DriveConfig drive(int position, sim::DriveType type, std::string revision = "Y.1W") {
    sim::DriveConfig config;
    config.position = position;
    config.type = type;
    config.vendor = qemupc::kQemuVendor;
    config.product = qemupc::kQemuProduct;
    config.revision = std::move(revision);
    config.status_settle_ns = 0;  // valid at once, as QEMU's
    return config;
}

// Picks the argument after each -device or -drive, in command-line order. The bound i + 1 < size
// keeps argv[i + 1] inside the vector and also holds for an empty argv, where size - 1 would wrap
// around.
std::vector<std::string> devices(const qemupc::QemuCommand& command) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < command.argv.size(); ++i)
        if (command.argv[i] == "-device" || command.argv[i] == "-drive") out.push_back(command.argv[i + 1]);
    return out;
}

// Position divided by two gives the bus and the remainder gives the unit: position 3 becomes
// ide.1, unit 1. A disk takes a -drive for its image and a -device that refers to it by id, while
// a CD drive takes a -device alone, with its revision in ver=. Commas separate options in QEMU's
// syntax, hence the doubling inside values.
TEST(QemuCommand, PositionsTypesAndRevisionsBecomeDevices) {
    sim::MachineConfig config;
    config.drives = {drive(0, sim::DriveType::Disk), drive(1, sim::DriveType::Cdrom, "Y,1W"),
                     drive(3, sim::DriveType::Cdrom, "")};
    qemupc::QemuCommand command;
    std::string error;
    ASSERT_TRUE(qemupc::qemu_command(config, "/run/x,y", command, error)) << error;
    EXPECT_EQ(command.argv.front(), qemupc::kQemuProgram);
    EXPECT_NE(std::find(command.argv.begin(), command.argv.end(), "-S"), command.argv.end());
    std::vector<std::string> expected = {
        "if=none,id=disk0,format=raw,file=/run/x,,y/disk0.img",  // a comma in the path is doubled
        "ide-hd,bus=ide.0,unit=0,drive=disk0",
        "ide-cd,bus=ide.0,unit=1,ver=Y,,1W",
        "ide-cd,bus=ide.1,unit=1,ver=",
    };
    // Comparing the whole list also fails on an extra device or a changed order, which a search
    // for single entries would let through.
    EXPECT_EQ(devices(command), expected);
    ASSERT_EQ(command.disk_images.size(), 1u);
    // This is a plain file name and not an option value, so its comma stays single.
    EXPECT_EQ(command.disk_images[0], "/run/x,y/disk0.img");
    EXPECT_TRUE(command.notes.empty());
}

// Two drives differ from QEMU's in several ways and the third in none. Two notes are expected, so
// the differences of one drive share a line and the matching drive adds nothing.
TEST(QemuCommand, WhatQemuCannotModelGetsOneLinePerDrive) {
    sim::DriveConfig cdrw = drive(1, sim::DriveType::Cdrw);
    // Zero counts as a chip being given: the note must mention the flash chip.
    cdrw.chip = 0;
    cdrw.vendor = "VORN";
    cdrw.inquiry_length = 38;
    cdrw.faults.erase_fail = 1;
    sim::DriveConfig deaf = drive(2, sim::DriveType::Cdrom);
    deaf.irq_wired = false;
    deaf.packet_drq = sim::PacketDrq::Interrupt;
    deaf.status_settle_ns = 2000;  // timing: QEMU's drives answer at once, and no note says so
    sim::MachineConfig config;
    config.drives = {cdrw, deaf, drive(3, sim::DriveType::Cdrom)};
    qemupc::QemuCommand command;
    std::string error;
    ASSERT_TRUE(qemupc::qemu_command(config, "/tmp", command, error)) << error;
    ASSERT_EQ(command.notes.size(), 2u);
    // Looks for fragments, so the order and the joining words of the note may change without
    // breaking the test.
    for (const char* part : {"position 1", "upgrade mode", "flash chip", "\"VORN\"", "INQUIRY length 38", "faults"})
        EXPECT_NE(command.notes[0].find(part), std::string::npos) << part << " in " << command.notes[0];
    for (const char* part : {"position 2", "interrupt for the command packet", "unwired interrupt"})
        EXPECT_NE(command.notes[1].find(part), std::string::npos) << part << " in " << command.notes[1];
    EXPECT_EQ(command.notes[1].find("settle"), std::string::npos) << command.notes[1];
}

// Each fault a machine file can give, alone on a drive QEMU otherwise
// models, is a fault QEMU's drive is without.
TEST(QemuCommand, EveryFaultOfTheFieldTableIsNoted) {
    // Counts the rows that pass the filter. Without the check after the loop, a filter that
    // matched nothing would let the test pass with nothing tested.
    int faults = 0;
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.place != sim::FieldPlace::Faults || row.places_faults) continue;
        SCOPED_TRACE(row.key);
        ++faults;
        sim::MachineConfig config;
        config.drives = {drive(2, sim::DriveType::Cdrom)};
        // The row writes the value 1 through the same table that describes the field, so a fault
        // added to the table is covered here with no change to the test.
        ASSERT_TRUE(sim::set_field(row, config.drives[0], 1));
        qemupc::QemuCommand command;
        std::string error;
        ASSERT_TRUE(qemupc::qemu_command(config, "/tmp", command, error)) << error;
        ASSERT_EQ(command.notes.size(), 1u);
        // Compared in full: any difference besides the fault would add words to this line and show
        // that the base drive no longer matches QEMU's.
        EXPECT_EQ(command.notes[0], "drive at position 2: QEMU's CD drive stands in, without its faults");
    }
    EXPECT_GE(faults, 7);
}

TEST(QemuCommand, RevisionThatCannotGoIntoAnOptionIsRefused) {
    // The length 4 is needed, because a string built from the literal alone would end at the first
    // NUL and be empty. The other two revisions hold a line break and a byte outside ASCII.
    for (std::string revision : {std::string("\0\0\0\0", 4), std::string("Y\n1W"), std::string("Y.1\xC3")}) {
        sim::MachineConfig config;
        config.drives = {drive(2, sim::DriveType::Cdrom, revision)};
        qemupc::QemuCommand command;
        std::string error;
        EXPECT_FALSE(qemupc::qemu_command(config, "/tmp", command, error));
        EXPECT_EQ(error, "drive at position 2: revision: QEMU takes printable characters only");
    }
}

// --- The conversation, with a stand-in for QEMU ------------------------------------------

// A peer that reads one command and then says `reply` (a printf format).
std::vector<std::string> peer(const std::string& script) { return {"sh", "-c", script}; }

// Starts the script as the peer, lets `ask` use the link, and returns the text of the QemuError
// that ended the talk, or "" if none did. Callers compare this text, so a failure to make the
// folder shows up as a wrong message.
std::string talk(const std::string& script, const std::function<void(qemupc::QtestLink&)>& ask,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/cdrw-qemupc-test-XXXXXX";
    if (!mkdtemp(dir)) return "no temporary folder";
    std::string stderr_path = std::string(dir) + "/stderr.txt";
    std::string error;
    try {
        qemupc::QemuProcess process(peer(script), stderr_path);
        // Declared after the process it refers to, so it is destroyed first. Both are gone when
        // the try block ends, before the stderr file is removed.
        qemupc::QtestLink link(process, limit);
        ask(link);
    } catch (const qemupc::QemuError& e) {
        error = e.what();
    }
    std::remove(stderr_path.c_str());
    // rmdir takes empty folders alone, so the file in it has to go first.
    rmdir(dir);
    return error;
}

TEST(QtestLink, InterruptLinesArriveBeforeTheAnswer) {
    std::vector<std::string> events;
    // The peer waits for one command and then sends three lines at once. Its last read keeps it
    // running after the answer, so its exit cannot be mistaken for the result.
    std::string error = talk("read c; printf 'IRQ raise 14\\nIRQ lower 15\\nOK 0x0058\\n'; read c", [&](auto& link) {
        link.on_irq([&](int irq, bool level) { events.push_back(std::to_string(irq) + (level ? "+" : "-")); });
        // Must return after both handler calls, as the order of events shows. The answer 0x58 is
        // 88 in decimal, the number expected below.
        std::uint8_t status = link.inb(0x1F7);
        events.push_back("status " + std::to_string(status));
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(events, (std::vector<std::string>{"14+", "15-", "status 88"}));
}

TEST(QtestLink, BrokenAnswersEndTheConversationWithAReason) {
    struct Case {
        const char* name;
        const char* script;
        // The access that provokes the answer. Its command text is quoted in several of the
        // expected messages, so changing the port or value in the lambdas below changes those
        // messages as well.
        std::function<void(qemupc::QtestLink&)> ask;
        const char* error;
    };
    auto inb = [](qemupc::QtestLink& link) { link.inb(0x1F7); };
    auto outb = [](qemupc::QtestLink& link) { link.outb(0x1F7, 0xA0); };
    // Most rows sit just past a rule: 0x0100 is one more than a byte holds, and a write gets a
    // value while a read gets none. The two endless rows send 5000 bytes without a line break
    // against a limit of 1024, and 1000 interrupt lines against a limit of 64. The row that exits
    // also shows that the peer's stderr text ends up in the message.
    const Case cases[] = {
        {"outside_the_protocol", "read c; echo HELLO; read c", inb,
         "QEMU answered \"inb 0x1f7\" with a line outside the protocol: \"HELLO\""},
        {"byte_read_too_wide", "read c; echo 'OK 0x0100'; read c", inb,
         "QEMU answered \"inb 0x1f7\" with \"OK 0x0100\""},
        {"value_for_a_write", "read c; echo 'OK 0x0001'; read c", outb,
         "QEMU answered \"outb 0x1f7 0xa0\" with \"OK 0x0001\""},
        {"no_value_for_a_read", "read c; echo OK; read c", inb, "QEMU answered \"inb 0x1f7\" with \"OK\""},
        {"refused", "read c; echo 'FAIL no such port'; read c", inb,
         "QEMU refused \"inb 0x1f7\": \"no such port\""},
        {"exits", "read c; echo 'cannot go on' >&2; exit 3", inb,
         "QEMU exited with status 3 (\"cannot go on\")"},
        {"killed", "read c; kill -9 $$", inb, "QEMU was killed by signal 9"},
        {"endless_line", "read c; head -c 5000 /dev/zero | tr '\\0' O; read c", inb,
         "QEMU sent a line of more than 1024 bytes"},
        {"endless_line_changes", "read c; yes 'IRQ raise 14' | head -n 1000; read c", inb,
         "QEMU sent more than 64 interrupt-line changes without answering \"inb 0x1f7\""},
    };
    for (const Case& c : cases) EXPECT_EQ(talk(c.script, c.ask), c.error) << c.name;
}

TEST(QtestLink, SilentPeerRunsIntoTheTimeLimit) {
    // exec replaces the shell with sleep, so the process that was started is the sleeping one and
    // ending it leaves no child behind.
    std::string error = talk("read c; exec sleep 30", [](auto& link) { link.inb(0x1F7); }, std::chrono::milliseconds(200));
    EXPECT_EQ(error, "QEMU did not answer within 200 ms");
}

TEST(QemuPc, MissingQemuIsAClearError) {
    // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    std::string error;
    try {
        // If the construction succeeded, error would stay empty and the comparison at the end
        // would fail.
        qemupc::QemuPc pc(sim::MachineConfig{});
    } catch (const qemupc::QemuError& e) {
        error = e.what();
    }
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(error, std::string("cannot start ") + qemupc::kQemuProgram + ": No such file or directory");
}

// --- Repeats answered without QEMU -------------------------------------------------------

// A stand-in for QEMU's channel 1, in the process: registers that read as
// set, and the interrupt line as QEMU moves it (a command raises it, a
// Status read lowers it). It counts the port commands that reach it.
class ChannelModel final : public qemupc::QtestPeer {
public:
    // Takes one command with its closing newline, which is cut off before matching. Answers are
    // queued here and handed out by read_line, so sending and reading need no second thread.
    void send(std::string_view text) override {
        std::string command(text.substr(0, text.size() - 1));
        unsigned port = 0, value = 0;
        if (std::sscanf(command.c_str(), "inb 0x%x", &port) == 1) {
            ++commands;
            // Done before the reply, so the lowered line is queued ahead of the answer. A Status
            // read after a command yields "IRQ lower 14" and then "OK 0x50".
            if (port == 0x1F7) move_line(false);
            // A port missing from the map is added with value 0, so it reads as "OK 0x00".
            reply("OK 0x" + hex(registers[port]));
        } else if (std::sscanf(command.c_str(), "inw 0x%x", &port) == 1) {
            ++commands;
            reply("OK 0x0000");
        } else if (std::sscanf(command.c_str(), "outb 0x%x 0x%x", &port, &value) == 2) {
            ++commands;
            if (port == 0x1F7) move_line(true);
            reply("OK");
        } else {
            reply("OK");  // irq_intercept_in and word writes
            // Word writes are port accesses and count. The request to intercept interrupts is not
            // one, so it leaves the count alone.
            if (command.rfind("outw", 0) == 0) ++commands;
        }
    }
    // Hands out lines oldest first. The time limit is ignored, as nothing could arrive during a
    // wait: an empty queue gives nullopt at once.
    std::optional<std::string> read_line(std::chrono::milliseconds) override {
        if (lines_.empty()) return std::nullopt;
        std::string line = lines_.front();
        lines_.erase(lines_.begin());
        return line;
    }

    // QEMU's own work ending: the line goes up before the next answer.
    void raise_on_its_own() { move_line(true); }

    // Status and Alternate Status both start as 0x50, which in ATA terms is ready (0x40) and seek
    // complete (0x10), with busy and data request clear.
    std::map<unsigned, std::uint8_t> registers = {{0x1F7, 0x50}, {0x3F6, 0x50}};
    int commands = 0;

private:
    static std::string hex(unsigned value) {
        char text[8];
        std::snprintf(text, sizeof text, "%02x", value);
        return text;
    }
    // Reports changes and not levels: a second command while the line is still up queues nothing.
    void move_line(bool level) {
        if (level == line_) return;
        line_ = level;
        reply(std::string("IRQ ") + (level ? "raise" : "lower") + " 14");
    }
    void reply(std::string line) { lines_.push_back(std::move(line)); }

    bool line_ = false;
    std::vector<std::string> lines_;
};

// One access of the program, and whether it must reach QEMU.
struct Access {
    char kind;  // 'r' byte read, 'w' byte write, 'd' Data word read, '!' QEMU raises its line on its own
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    bool to_qemu = true;
};
constexpr bool kAsked = true;
constexpr bool kHere = false;
Access in(std::uint16_t port, bool to_qemu) { return {'r', port, 0, to_qemu}; }
Access out(std::uint16_t port, std::uint8_t value, bool to_qemu) { return {'w', port, value, to_qemu}; }
Access data(bool to_qemu) { return {'d', 0x1F0, 0, to_qemu}; }
// Port, value and to_qemu are fillers here, because the runner goes on to the next step before it
// looks at them.
Access qemu_raises() { return {'!', 0, 0, false}; }

// Runs `accesses`; the first one whose reaching QEMU is not as expected,
// or "" when all are.
std::string reaches_qemu_as_expected(const std::vector<Access>& accesses, std::uint8_t status = 0x50,
                                     qemupc::Repeats repeats = qemupc::Repeats::AnsweredHere) {
    // Declared before the PC, which is given a reference to it, so that it is destroyed after the
    // PC.
    ChannelModel qemu;
    qemu.registers[0x1F7] = qemu.registers[0x3F6] = status;
    qemupc::QemuPc pc(sim::MachineConfig{}, qemu, qemupc::kAnswerLimit, qemupc::kConversationLimit, repeats);
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const Access& access = accesses[i];
        // The count before the access. Any increase afterwards means that at least one port
        // command went through to the model.
        int before = qemu.commands;
        std::uint16_t got = 0;
        switch (access.kind) {
        case 'r': got = pc.machine().inb(access.port); break;
        case 'w': pc.machine().outb(access.port, access.value); break;
        case 'd': pc.machine().inw(access.port); break;
        // Queues the line change without any access, so there is nothing to check. The PC can meet
        // it when it next reads a line, which is with a later access that does go to the model.
        default: qemu.raise_on_its_own(); continue;
        }
        if ((qemu.commands > before) != access.to_qemu)
            return "access " + std::to_string(i + 1) + (access.to_qemu ? " did not reach QEMU" : " reached QEMU");
        // A byte read has to give the register's value whichever side answered it. Reads of the
        // Data port are left out of this comparison.
        if (access.kind == 'r' && access.port != 0x1F0 && got != qemu.registers[access.port])
            return "access " + std::to_string(i + 1) + " read " + std::to_string(got) + ", not QEMU's value";
    }
    return "";
}

// The tables trace two rules. A register read is repeated here once Status has shown the channel
// idle and nothing has disturbed it since. A Drive/Head write is repeated here if the same value
// was sent while the channel was known to be idle and an idle read followed. So after two 0xA0
// writes in a row and a Status read, the third still goes to QEMU; one more Status read lets the
// fourth stay.
TEST(QemuRepeats, AreAnsweredHereOnlyWhileNothingCanChangeTheChannel) {
    struct Case {
        const char* name;
        std::vector<Access> accesses;
        // Put into both Status and Alternate Status. The default shows an idle channel; 0xD0 is
        // the same value with the busy bit, 0x80, set.
        std::uint8_t status = 0x50;
    };
    // In the first row, two reads of 0x1F1 go out because nothing has shown the channel idle yet.
    // After Status has, 0x1F1 is asked once more, as its earlier value does not count, and just
    // the read after that is answered here.
    const Case cases[] = {
        {"a_repeated_read_once_status_showed_the_channel_idle",
         {in(0x1F1, kAsked), in(0x1F1, kAsked), in(0x1F7, kAsked), in(0x1F7, kHere), in(0x1F1, kAsked),
          in(0x1F1, kHere), in(0x3F6, kAsked), in(0x3F6, kHere)}},
        {"never_while_busy", {in(0x1F7, kAsked), in(0x1F7, kAsked), in(0x3F6, kAsked), in(0x1F1, kAsked), in(0x1F1, kAsked)},
         0xD0},
        // Reading Status acknowledges the interrupt: the first read with the
        // line up goes to QEMU, and what it lowers forgets what was known.
        {"status_with_an_interrupt_pending",
         {out(0x1F7, 0xA1, kAsked), in(0x3F6, kAsked), in(0x3F6, kAsked), in(0x1F7, kAsked), in(0x1F7, kHere),
          in(0x3F6, kAsked), in(0x3F6, kHere)}},
        {"a_write_forgets",
         {in(0x1F7, kAsked), out(0x1F2, 0x88, kAsked), in(0x1F7, kAsked), out(0x1F2, 0x88, kAsked),
          out(0x1F1, 0x03, kAsked), in(0x1F7, kAsked), in(0x1F7, kHere)}},
        {"data_always_goes_and_forgets", {in(0x1F7, kAsked), data(kAsked), data(kAsked), in(0x1F7, kAsked), in(0x1F0, kAsked),
                                          in(0x1F0, kAsked), in(0x1F7, kAsked)}},
        {"a_line_qemu_moves_forgets",
         {in(0x1F7, kAsked), in(0x1F1, kAsked), qemu_raises(), in(0x1F4, kAsked), in(0x1F1, kAsked), in(0x1F1, kAsked),
          in(0x1F7, kAsked), in(0x1F1, kAsked), in(0x1F1, kHere)}},
        {"nothing_while_interrupts_are_disabled",
         {out(0x3F6, 0x02, kAsked), in(0x1F7, kAsked), in(0x1F7, kAsked), out(0x3F6, 0x00, kAsked), in(0x1F7, kAsked),
          in(0x1F7, kHere)}},
        // The ready wait: Status, then Drive/Head again, until a time limit.
        {"a_drive_head_write_repeated_between_idle_reads",
         {in(0x1F7, kAsked), out(0x1F6, 0xB0, kAsked), in(0x1F7, kAsked), out(0x1F6, 0xB0, kHere), in(0x1F7, kHere),
          out(0x1F6, 0xB0, kHere), out(0x1F6, 0xA0, kAsked), out(0x1F6, 0xA0, kAsked), in(0x1F7, kAsked),
          out(0x1F6, 0xA0, kAsked), in(0x1F7, kAsked), out(0x1F6, 0xA0, kHere)}},
        {"drive_head_after_a_write_while_the_channel_was_not_idle",
         {out(0x1F7, 0xA0, kAsked), out(0x1F6, 0xA0, kAsked), in(0x1F7, kAsked), out(0x1F6, 0xA0, kAsked),
          in(0x1F7, kAsked), out(0x1F6, 0xA0, kHere)}},
        {"the_other_channel_is_its_own",
         {in(0x1F7, kAsked), out(0x176, 0xA0, kAsked), out(0x177, 0xA0, kAsked), in(0x1F7, kHere), in(0x177, kAsked)}},
    };
    for (const Case& c : cases) EXPECT_EQ(reaches_qemu_as_expected(c.accesses, c.status), "") << c.name;
}

TEST(QemuRepeats, AllGoToQemuWhenAsked) {
    // Sequences that would partly be answered here under the default setting, such as the second
    // Status read, must all go out.
    std::vector<Access> accesses = {in(0x1F7, kAsked), in(0x1F7, kAsked), out(0x1F6, 0xA0, kAsked), in(0x1F7, kAsked),
                                    out(0x1F6, 0xA0, kAsked), in(0x3F6, kAsked), in(0x3F6, kAsked)};
    EXPECT_EQ(reaches_qemu_as_expected(accesses, 0x50, qemupc::Repeats::AskQemu), "");
}

// A poll answered here for half a second of the program's time is told,
// once, and its end with the next access that goes to QEMU.
TEST(QemuRepeats, ALongStandstillIsTold) {
    ChannelModel qemu;
    sim::MachineConfig config;
    // Each port access takes 100 microseconds of the program's time, so the standstill is reached
    // by counting accesses and not by waiting.
    config.port_cycle_ns = 100 * sim::kNsPerUs;
    qemupc::QemuPc pc(config, qemu);
    std::vector<std::string> told;
    pc.on_standstill([&told](int channel, bool still) { told.push_back(std::to_string(channel) + (still ? "+" : "-")); });
    // With half a second as the threshold this is 500,000,000 / 100,000 = 5000 polls. The first of
    // them has to ask the model, so the time answered here is still just short of the threshold
    // after the loop, and the next ten polls carry it over.
    const int polls = static_cast<int>(qemupc::kStandstillNs / config.port_cycle_ns);
    pc.machine().outb(0x3F6, 0x00);
    for (int i = 0; i < polls; ++i) pc.machine().inb(0x3F6);
    EXPECT_EQ(told, std::vector<std::string>{});
    for (int i = 0; i < 10; ++i) pc.machine().inb(0x3F6);
    EXPECT_EQ(told, std::vector<std::string>{"0+"});
    pc.machine().inb(0x177);  // the other channel
    // A write goes to the model and ends the standstill. The read of the other channel before it
    // must not add an entry of its own.
    pc.machine().outb(0x1F2, 0x01);
    EXPECT_EQ(told, (std::vector<std::string>{"0+", "0-"}));
}

// --- QEMU's start, with a stand-in on PATH ---------------------------------------------

// A qemu-system-x86_64 of our own first on PATH (a shell script), and
// TMPDIR a folder of the test's, so that what the PC leaves there shows.
class FakeQemu : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/cdrw-fake-qemu-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir = name;
        // A folder apart from the script and the pid file, so that it being empty says something
        // about the PC alone.
        std::filesystem::create_directory(dir / "tmp");
        for (const char* variable : {"PATH", "TMPDIR"}) {
            const char* value = getenv(variable);
            // nullopt records that the variable was not set, which TearDown has to tell from a
            // variable set to an empty value.
            saved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // saved[0] is PATH because the loop above takes it first. The old folders stay behind
        // ours, so the scripts still find cat and sleep.
        setenv("PATH", (dir.string() + ":" + saved[0].second.value_or("/usr/bin:/bin")).c_str(), 1);
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [variable, value] : saved) {
            if (value) setenv(variable.c_str(), value->c_str(), 1);
            else unsetenv(variable.c_str());
        }
        std::filesystem::remove_all(dir);
    }

    // QEMU is this shell script; `pid` in it is the file where it may leave a pid.
    void qemu_says(const std::string& script) {
        std::filesystem::path program = dir / qemupc::kQemuProgram;
        // The stream is a temporary that closes at the end of this statement, so the script is
        // completely written before anything can run it.
        std::ofstream(program) << "#!/bin/sh\npid=" << (dir / "pid").string() << "\n" << script << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    bool tmp_is_empty() const { return std::filesystem::is_empty(dir / "tmp"); }

    std::filesystem::path dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// QEMU may report a line before its first answer, in one piece or not.
TEST_F(FakeQemu, InterruptLineBeforeTheFirstAnswerReachesTheControllers) {
    // The first script speaks before it is asked. The second breaks both the interrupt line and
    // the answer in the middle of a word, with pauses, so the reader has to join pieces until a
    // line break. The closing cat keeps the peer running and swallows later commands.
    const char* scripts[] = {
        "echo 'IRQ raise 14'; read c; echo OK; exec cat >/dev/null",
        "read c; printf 'IRQ ra'; sleep 0.1; printf 'ise 14\\nO'; sleep 0.1; printf 'K\\n'; exec cat >/dev/null",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        qemu_says(script);
        qemupc::QemuPc pc(sim::MachineConfig{});
        EXPECT_TRUE(pc.machine().device(0)->interrupt_pending());
        EXPECT_FALSE(pc.machine().device(2)->interrupt_pending());
        EXPECT_TRUE(pc.machine().pics().slave().irr() & (1 << (14 - 8)));  // the edge reached the controller
        // Checked while the PC is still alive, so the start itself has to clear its temporary
        // folder and not leave that to the destructor.
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(FakeQemu, BrokenStartIsQemusErrorWithNoFolderLeft) {
    struct Case {
        const char* script;
        const char* error;
    };
    // In each script an interrupt line comes before the failure, and the message must still name
    // the failure. The last one exits right after FAIL, yet the refusal is what gets reported.
    const Case cases[] = {
        {"echo 'IRQ raise 14'; read c; echo HELLO; exec cat >/dev/null",
         "QEMU answered \"irq_intercept_in ioapic\" with a line outside the protocol: \"HELLO\""},
        {"echo 'IRQ raise 15'; read c; echo 'not here' >&2; exit 3", "QEMU exited with status 3 (\"not here\")"},
        {"read c; echo 'IRQ raise 14'; echo 'FAIL no ioapic'", "QEMU refused \"irq_intercept_in ioapic\": \"no ioapic\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        qemu_says(c.script);
        std::string error;
        try {
            qemupc::QemuPc pc(sim::MachineConfig{});
        } catch (const qemupc::QemuError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(tmp_is_empty());
    }
}

// Whether the process `pid` is gone (or dead and not yet reaped), after
// waiting for it a little: a killed process takes a moment to die.
bool ended(pid_t pid) {
    // Up to 2000 tries with a millisecond's sleep between them, so about two seconds before giving
    // up.
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses in this file and may itself contain one, so the
        // last closing parenthesis is the one before the state letter. Z marks a dead process that
        // is not yet reaped; an empty text means there is no such process.
        std::size_t close = text.rfind(')');
        if (text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0)) return true;
        usleep(1000);
    }
    return false;
}

// A QEMU behind a wrapper that started something of its own: nothing of
// it outlives the PC, whether QEMU ran to the end or died early.
TEST_F(FakeQemu, WhatAWrapperStartedEndsWithQemu) {
    // $! is the pid of the background sleep, left in the file for the test to read. Its 60 seconds
    // are far longer than `ended` waits, so it cannot pass by finishing on its own.
    const char* scripts[] = {
        "sleep 60 & echo $! >$pid; read c; echo OK; exec cat >/dev/null",
        "sleep 60 & echo $! >$pid; read c; exit 3",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        qemu_says(script);
        // Otherwise the pid left by the first script could be read as the second one's.
        std::filesystem::remove(dir / "pid");
        try {
            qemupc::QemuPc pc(sim::MachineConfig{}, std::chrono::milliseconds(300));
        } catch (const qemupc::QemuError&) {
            // The second: the child holds QEMU's output open, so QEMU goes quiet.
        }
        std::ifstream in(dir / "pid");
        pid_t child = 0;
        ASSERT_TRUE(in >> child);
        EXPECT_TRUE(ended(child));
        kill(child, SIGKILL);  // should it be left
    }
}

TEST_F(FakeQemu, SlowQemuRunsIntoTheLimitForTheWholeConversation) {
    // Takes a tenth of a second over each command. The pattern in* matches the port reads, which
    // need a value; irq_intercept_in begins with "ir" and gets the bare OK.
    qemu_says("while read c; do sleep 0.1; case \"$c\" in in*) echo 'OK 0x50';; *) echo OK;; esac; done");
    std::string error;
    int reads = 0;
    try {
        // The limit for a single answer is 5 seconds and is not reached by pauses of 0.1. What
        // runs out is the 450 ms for the whole conversation, after about four answers, those of
        // the start included.
        qemupc::QemuPc pc(sim::MachineConfig{}, std::chrono::seconds(5), std::chrono::milliseconds(450));
        // Data, which always goes to QEMU (a repeated Status read need not).
        for (; reads < 50; ++reads) pc.machine().inw(0x1F0);
    } catch (const qemupc::QemuError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "QEMU took more than 450 ms to answer, its time limit for the run");
    // Fifty reads would take five seconds at this pace, so a full count would mean that the total
    // was not enforced.
    EXPECT_LT(reads, 50);
}

}  // namespace

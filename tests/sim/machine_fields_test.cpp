// The machine file's field table holds together: each key once where it
// sits, each default the one the machine starts with, every plain row
// setting its own member, the fields of one drive type read after the type,
// and every counted fault reaching the drive's chip.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "sim/atapi_drive.h"
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/machine_fields.h"

namespace {

// A default as the README writes it, from the value the machine starts with;
// empty where the row's default is words, not a value.
std::string default_as_written(const sim::FieldRow& row) {
    const std::optional<std::int64_t> value = row.place == sim::FieldPlace::Machine
                                                  ? sim::field_value(row, sim::MachineConfig{})
                                                  : sim::field_value(row, sim::DriveConfig{});
    if (!value) return "";
    switch (row.kind) {
    case sim::FieldKind::Integer: return std::to_string(*value);
    case sim::FieldKind::Boolean: return *value ? "true" : "false";
    case sim::FieldKind::Enum:
        for (const sim::FieldName& name : row.names)
            if (name.value == *value) return "\"" + std::string(name.name) + "\"";
        return "a value of no name";
    default: return "";
    }
}

TEST(MachineFields, EachKeyOnceWhereItSits) {
    std::set<std::pair<sim::FieldPlace, std::string_view>> seen;
    for (const sim::FieldRow& row : sim::kMachineFields) {
        EXPECT_TRUE(seen.insert({row.place, row.key}).second) << row.key;
        if (row.also_in_faults) {
            EXPECT_TRUE(seen.insert({sim::FieldPlace::Faults, row.key}).second) << row.key;
        }
        EXPECT_EQ(sim::find_field(row.place, row.key), &row) << row.key;
    }
    EXPECT_EQ(sim::find_field(sim::FieldPlace::Drive, "erase_fail"), nullptr);  // a fault, in [drive.faults] only
}

TEST(MachineFields, DefaultsAreTheOnesTheMachineStartsWith) {
    for (const sim::FieldRow& row : sim::kMachineFields) {
        SCOPED_TRACE(row.key);
        // An older form sets no member of its own.
        if (row.kind == sim::FieldKind::Table || !row.older_form_of.empty()) continue;
        // A field that need not be given says what it is without it.
        EXPECT_EQ(row.default_text.empty(), row.required != 0);
        const std::string written = default_as_written(row);
        if (sim::default_is_value(row) || (!written.empty() && !row.required)) {
            EXPECT_EQ(row.default_text, written);
        }
    }
}

TEST(MachineFields, EveryPlainRowSetsItsOwnMember) {
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.form != sim::FieldForm::Plain && row.form != sim::FieldForm::Text) continue;
        SCOPED_TRACE(row.key);
        sim::MachineConfig machine;
        sim::DriveConfig drive;
        auto set = [&](std::int64_t value) {
            return row.place == sim::FieldPlace::Machine ? sim::set_field(row, machine, value)
                                                         : sim::set_field(row, drive, value);
        };
        auto get = [&] {
            return row.place == sim::FieldPlace::Machine ? sim::field_value(row, machine)
                                                         : sim::field_value(row, drive);
        };
        switch (row.kind) {
        case sim::FieldKind::Integer:
        case sim::FieldKind::Boolean: {
            const std::int64_t value = row.kind == sim::FieldKind::Boolean ? !get().value_or(0) : row.min + 1;
            ASSERT_TRUE(set(value));
            EXPECT_EQ(get(), value);
            EXPECT_TRUE(sim::set_field(row, drive, value) != sim::set_field(row, machine, value));  // one place only
            break;
        }
        case sim::FieldKind::Enum:
            for (const sim::FieldName& name : row.names) {
                ASSERT_TRUE(set(name.value)) << name.name;
                EXPECT_EQ(get(), name.value) << name.name;
            }
            break;
        case sim::FieldKind::String: {
            std::string* text = sim::text_field(row, drive);
            ASSERT_NE(text, nullptr);
            *text = "X";
            EXPECT_EQ(*sim::text_field(row, std::as_const(drive)), "X");
            EXPECT_GT(row.max, 0);
            break;
        }
        default: ADD_FAILURE() << "a plain row of a kind that has rules of its own";
        }
    }
}

// The type decides what else a drive takes: what one type alone takes, or
// must give, is read after it.
TEST(MachineFields, WhatDependsOnTheTypeIsReadAfterIt) {
    const sim::FieldRow* type = sim::find_field(sim::FieldPlace::Drive, "type");
    ASSERT_NE(type, nullptr);
    for (const sim::FieldRow& row : sim::kMachineFields) {
        SCOPED_TRACE(row.key);
        const bool by_type =
            row.types != sim::kEveryDriveType || (row.required && row.required != sim::kEveryDriveType);
        if (by_type) {
            EXPECT_GT(&row, type);
        }
        EXPECT_EQ(row.required & ~row.types, 0) << "must be given where it is refused";
        if (!row.older_form_of.empty()) {
            const sim::FieldRow* newer = sim::find_field(row.place, row.older_form_of);
            ASSERT_NE(newer, nullptr);
            EXPECT_TRUE(newer->older_form_of.empty());
        }
        if (row.also_in_faults) {
            EXPECT_EQ(row.kind, sim::FieldKind::Boolean);
        }
    }
}

// Every counted fault is the chip's to count down, and the drive made of a
// machine gives its chip exactly its own counts.
TEST(MachineFields, EveryCountedFaultReachesTheDrivesChip) {
    int counted = 0;
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.place != sim::FieldPlace::Faults || row.places_faults) continue;
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(row.kind == sim::FieldKind::Integer || row.kind == sim::FieldKind::Boolean);
        EXPECT_EQ(row.qemu, sim::QemuModel::Lacks);
        if (row.kind != sim::FieldKind::Integer) {
            EXPECT_EQ(row.chip_fault, nullptr);
            continue;
        }
        ++counted;
        EXPECT_EQ(row.bound, sim::FieldBound::Count);
        ASSERT_NE(row.chip_fault, nullptr) << "a counted fault that nothing counts down";

        sim::Clock clock;
        sim::DriveConfig config;
        config.chip = 0;
        ASSERT_TRUE(sim::set_field(row, config, 5));
        std::unique_ptr<sim::IdeDevice> device = sim::make_ide_device(config, clock);
        auto* drive = dynamic_cast<sim::AtapiDrive*>(device.get());
        ASSERT_NE(drive, nullptr);
        const sim::FlashFaults& chip = drive->chip()->faults();
        for (const sim::FieldRow& other : sim::kMachineFields)
            if (other.chip_fault) {
                EXPECT_EQ(chip.*other.chip_fault, &other == &row ? 5 : 0) << other.key;
            }
    }
    EXPECT_GE(counted, 4);
}

}  // namespace

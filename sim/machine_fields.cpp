/*
 * Reads and writes machine and drive settings through the pointers to members held in the rows of
 * kMachineFields. The number overloads, field_value and set_field, go through on_member, which
 * visits the row's variant and hands the member it finds to number or assign; a row that does not
 * fit the holder gives a fallback result, not an error. Text fields skip that path and match the
 * member's type directly. The rest answers questions about a row, or copies the counted faults to
 * the chip's own structure. No state is kept between calls.
 */
#include "sim/machine_fields.h"

#include <type_traits>

namespace sim {

namespace {

// Only the pointer-to-member form is defined, so on_member has to sort out std::monostate before
// it asks for `object`.
template <class Member>
struct MemberOf;
template <class Value, class Object>
struct MemberOf<Value Object::*> {
    using object = Object;
};

template <class Value>
constexpr bool kNumber = std::is_integral_v<Value> || std::is_enum_v<Value>;

template <class Value>
std::optional<std::int64_t> number(const Value& value) {
    if constexpr (kNumber<Value>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_same_v<Value, std::optional<std::uint32_t>>) {
        if (value) return static_cast<std::int64_t>(*value);
        return std::nullopt;
    } else {
        return std::nullopt;
    }
}

template <class Value>
bool assign(Value& to, std::int64_t value) {
    if constexpr (std::is_same_v<Value, bool>) {
        to = value != 0;
        return true;
    } else if constexpr (kNumber<Value>) {
        // The cast checks nothing, and row.min and row.max are not consulted here: a value outside
        // the member's range has to be refused before set_field.
        to = static_cast<Value>(value);
        return true;
    } else if constexpr (std::is_same_v<Value, std::optional<std::uint32_t>>) {
        // An optional can be given a value this way but not made unset again.
        to = static_cast<std::uint32_t>(value);
        return true;
    } else {
        return false;
    }
}

// The object of class `Object` that `holder` (a machine or a drive) has: the
// holder itself, or a drive's faults.
template <class Object, class Holder, class Plain = std::remove_const_t<Holder>>
constexpr bool kHolds =
    std::is_same_v<Object, Plain> || (std::is_same_v<Object, DriveFaults> && std::is_same_v<Plain, DriveConfig>);

template <class Object, class Holder>
auto& object_in(Holder& holder) {
    if constexpr (std::is_same_v<Object, std::remove_const_t<Holder>>) return holder;
    else return holder.faults;
}

// `call` on the member of `holder` that the row sets; `none` for a row that
// sets no member of the holder's.
template <class Result, class Holder, class Call>
Result on_member(const FieldRow& row, Holder& holder, Result none, Call call) {
    // std::visit compiles the lambda for every alternative, so the tests inside are `if
    // constexpr`: a member of another class would not compile against this holder.
    return std::visit(
        [&](auto member) -> Result {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return none;
            } else {
                using Object = typename MemberOf<decltype(member)>::object;
                if constexpr (kHolds<Object, Holder>) return call(object_in<Object>(holder).*member);
                else return none;
            }
        },
        row.member);
}

}  // namespace

// The place is part of the match: "sectors_kb_mismatch" is found under Drive but gives null under
// Faults, even though its row sets also_in_faults. The result points into the static table, so it
// stays valid.
const FieldRow* find_field(FieldPlace place, std::string_view key) {
    for (const FieldRow& row : kMachineFields)
        if (row.place == place && row.key == key) return &row;
    return nullptr;
}

std::optional<std::int64_t> field_value(const FieldRow& row, const MachineConfig& machine) {
    return on_member(row, machine, std::optional<std::int64_t>{}, [](const auto& value) { return number(value); });
}

std::optional<std::int64_t> field_value(const FieldRow& row, const DriveConfig& drive) {
    return on_member(row, drive, std::optional<std::int64_t>{}, [](const auto& value) { return number(value); });
}

bool set_field(const FieldRow& row, MachineConfig& machine, std::int64_t value) {
    return on_member(row, machine, false, [value](auto& to) { return assign(to, value); });
}

bool set_field(const FieldRow& row, DriveConfig& drive, std::int64_t value) {
    return on_member(row, drive, false, [value](auto& to) { return assign(to, value); });
}

// The member's type decides, not row.kind. The pointer leads into `drive` itself, so writing
// through it changes the drive.
std::string* text_field(const FieldRow& row, DriveConfig& drive) {
    if (auto* member = std::get_if<std::string DriveConfig::*>(&row.member)) return &(drive.**member);
    return nullptr;
}

const std::string* text_field(const FieldRow& row, const DriveConfig& drive) {
    if (auto* member = std::get_if<std::string DriveConfig::*>(&row.member)) return &(drive.**member);
    return nullptr;
}

bool default_is_value(const FieldRow& row) {
    const std::string_view text = row.default_text;
    // Only the first character tells a number or a quoted string from words: "36" passes, "empty"
    // does not. The empty() test must come before front().
    return text == "true" || text == "false" ||
           (!text.empty() && (text.front() == '"' || (text.front() >= '0' && text.front() <= '9')));
}

bool qemu_lacks(const FieldRow& row, const DriveConfig& drive) {
    if (row.qemu != QemuModel::Lacks) return false;
    const std::optional<std::int64_t> value = field_value(row, drive);
    if (!value) return false;
    // An enum goes by its names' `qemu` flags, not by its default: "accelerated" differs from the
    // default packet_drq, yet gives false, while "interrupt" gives true.
    if (row.kind == FieldKind::Enum) {
        for (const FieldName& name : row.names)
            if (name.value == *value) return !name.qemu;
        return false;
    }
    // The default compared with is that of a freshly built DriveConfig; default_text plays no
    // part.
    return value != field_value(row, DriveConfig{});
}

FlashFaults chip_faults(const DriveFaults& faults) {
    FlashFaults chip;
    // A row without chip_fault, such as from_kb, is passed over, so whatever no row names keeps
    // the value FlashFaults starts with.
    for (const FieldRow& row : kMachineFields)
        if (row.chip_fault)
            if (auto* member = std::get_if<int DriveFaults::*>(&row.member)) chip.*row.chip_fault = faults.**member;
    return chip;
}

}  // namespace sim

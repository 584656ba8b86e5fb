#include "sim/machine_fields.h"

#include <type_traits>

namespace sim {

namespace {

template <class Member>
struct MemberOf;
template <class Value, class Object>
struct MemberOf<Value Object::*> {
    using value = Value;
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
        to = static_cast<Value>(value);
        return true;
    } else if constexpr (std::is_same_v<Value, std::optional<std::uint32_t>>) {
        to = static_cast<std::uint32_t>(value);
        return true;
    } else {
        return false;
    }
}

// The object a member of this kind lives in, found from the drive.
template <class Object, class Drive>
auto* object_in(Drive& drive) {
    if constexpr (std::is_same_v<Object, DriveFaults>) return &drive.faults;
    else if constexpr (std::is_same_v<Object, DriveConfig>) return &drive;
    else return static_cast<Object*>(nullptr);
}

}  // namespace

const FieldRow* find_field(FieldPlace place, std::string_view key) {
    for (const FieldRow& row : kMachineFields)
        if (row.place == place && row.key == key) return &row;
    return nullptr;
}

std::optional<std::int64_t> field_value(const FieldRow& row, const MachineConfig& machine) {
    return std::visit(
        [&](auto member) -> std::optional<std::int64_t> {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<typename MemberOf<decltype(member)>::object, MachineConfig>) {
                return number(machine.*member);
            } else {
                return std::nullopt;
            }
        },
        row.member);
}

std::optional<std::int64_t> field_value(const FieldRow& row, const DriveConfig& drive) {
    return std::visit(
        [&](auto member) -> std::optional<std::int64_t> {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return std::nullopt;
            } else {
                using Object = typename MemberOf<decltype(member)>::object;
                if constexpr (std::is_same_v<Object, MachineConfig>) return std::nullopt;
                else return number(object_in<Object>(drive)->*member);
            }
        },
        row.member);
}

bool set_field(const FieldRow& row, MachineConfig& machine, std::int64_t value) {
    return std::visit(
        [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<typename MemberOf<decltype(member)>::object, MachineConfig>) {
                return assign(machine.*member, value);
            } else {
                return false;
            }
        },
        row.member);
}

bool set_field(const FieldRow& row, DriveConfig& drive, std::int64_t value) {
    return std::visit(
        [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return false;
            } else {
                using Object = typename MemberOf<decltype(member)>::object;
                if constexpr (std::is_same_v<Object, MachineConfig>) return false;
                else return assign(object_in<Object>(drive)->*member, value);
            }
        },
        row.member);
}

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
    return text == "true" || text == "false" ||
           (!text.empty() && (text.front() == '"' || (text.front() >= '0' && text.front() <= '9')));
}

bool qemu_lacks(const FieldRow& row, const DriveConfig& drive) {
    if (row.qemu != QemuModel::Lacks) return false;
    const std::optional<std::int64_t> value = field_value(row, drive);
    if (!value) return false;
    if (row.kind == FieldKind::Enum) {
        for (const FieldName& name : row.names)
            if (name.value == *value) return !name.qemu;
        return false;
    }
    return value != field_value(row, DriveConfig{});
}

FlashFaults chip_faults(const DriveFaults& faults) {
    FlashFaults chip;
    for (const FieldRow& row : kMachineFields)
        if (row.chip_fault)
            if (auto* member = std::get_if<int DriveFaults::*>(&row.member)) chip.*row.chip_fault = faults.**member;
    return chip;
}

}  // namespace sim

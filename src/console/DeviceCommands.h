#pragma once
// The code pairs of the device panel's commands for both controller generations.
// A "10版本" controller receives (code, code) for the selected channel; a "09版本"
// controller receives (0xB1, code09).

#include "link/Datagrams.h"

#include <QString>
#include <cstdint>
#include <span>

namespace torvel::console {

// The codes with a meaning of their own, as the link defines them.
inline constexpr std::uint8_t kFirst09 = link::code::k09First;
inline constexpr std::uint8_t kStatusQuery = link::code::kStatusQuery;
inline constexpr std::uint8_t kPowerOn10 = link::code::kPowerOn, kPowerOff10 = link::code::kPowerOff;
inline constexpr std::uint8_t kPowerOn09 = link::code::kPowerOn09, kPowerOff09 = link::code::kPowerOff09;
inline constexpr std::uint8_t kUnlock10 = link::code::kUnlock;


struct FixedCommand {
    int control;
    std::uint8_t ch1, ch2;   // 10-version codes for channel 1 and 2 (equal: channel not consulted)
    std::uint8_t code09;     // second code after 0xB1 for a 09-version controller
    const char* text;        // operation text, %1 = classroom name
    bool refresh;            // the list is re-rendered afterwards
    const char* category;    // Table_Log column of the operation log
    bool projector;          // starts the projector-code indicator
};

std::span<const FixedCommand> fixedCommands();
const FixedCommand* findFixedCommand(int control);

} // namespace torvel::console

#pragma once
// The code pairs of the device panel's commands for both controller generations.
// A "10版本" controller receives (code, code) for the selected channel; a "09版本"
// controller receives (0xB1, code09).

#include <QString>
#include <cstdint>
#include <span>

namespace torvel::console {

inline constexpr std::uint8_t kFirst09 = 0xB1;
inline constexpr std::uint8_t kStatusQuery = 0x28;
inline constexpr std::uint8_t kPowerOn10 = 0x97, kPowerOff10 = 0x90;
inline constexpr std::uint8_t kPowerOn09 = 0x1F, kPowerOff09 = 0x1E;
inline constexpr std::uint8_t kUnlock10 = 0x9A;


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

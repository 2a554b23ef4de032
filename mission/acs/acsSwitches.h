#pragma once

#include <cstdint>

// The PCDU switches the attitude assemblies power their sides with; the power side checks them
// against its switch list.
namespace acsSwitches {

constexpr uint8_t SUS_A_SIDE = 4;
constexpr uint8_t ACS_BOARD_A_SIDE = 7;
constexpr uint8_t REACTION_WHEELS = 11;
constexpr uint8_t SUS_B_SIDE = 13;
constexpr uint8_t ACS_BOARD_B_SIDE = 16;

}  // namespace acsSwitches

// Maker presets of the PMBus PSU model: what each model answers for its
// inventory, ratings and manufacturer-specific registers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hwsim
{

// Where the model keeps its redundancy position.
enum class RedundancyRegister
{
    None,
    D0, // 0xD0: positions 0..4 as 0x00..0x04
    E0, // 0xE0: 0x00, 0x03, 0x04, 0x05, 0x06
    FC, // 0xFC: 0x00, 0x55, 0x0E
};

struct PsuRatings
{
    double vinMin, vinMax, iinMax, pinMax, voutMin, voutMax, ioutMax, poutMax,
        tambientMax, tambientMin;
};

struct PsuPreset
{
    std::string name;
    std::string mfrId; // as sent, trailing padding included
    std::string mfrModel;
    std::string revision; // block text (unless revisionByte)
    std::optional<std::uint8_t> revisionByte; // MFR_REVISION as one byte
    std::string location;
    std::string date;
    std::string serial;
    std::optional<std::string> userPartNumber; // USER_DATA_00 (0xB0)
    std::optional<std::string> partNumberF1;   // 0xF1
    std::string firmware;                      // 0xD9 block
    bool voutRatingsLinear16 = true;           // else LINEAR11
    RedundancyRegister redundancy = RedundancyRegister::None;
    bool blackBox = false; // 0xDF reads 1 and 0xDC holds a block
    PsuRatings ratings;
    double vin = 230.0; // volts at the input when present
    double vout = 12.0; // volts at the output
    double efficiency = 0.94;
    double defaultLoad = 200.0; // watts out
    std::uint8_t inputType = 1; // 0x80 with input: 1 AC, 2 DC
};

// The preset of that name, or nullptr.
const PsuPreset* findPreset(const std::string& name);

} // namespace hwsim

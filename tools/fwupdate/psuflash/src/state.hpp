// The run's state: psuflash runs once, on one thread, so these are plain
// process-wide values, set as the run goes.
#pragma once

#include <cstdint>

namespace psuflash
{

// The PSU manager serves at most four PSUs, indexes 0 to 3.
constexpr int kMaxPsus = 4;

enum Action
{
    actionVersion = 1,
    actionVerify = 2,
    actionErase = 3,
    actionProgram = 4,
};

struct State
{
    int action = actionVersion;
    const char* imagePath = nullptr;
    int busTable[kMaxPsus] = {};
    int addressTable[kMaxPsus] = {};
    std::uint16_t slave = 0;  // the PSU being worked on
    int selectedPsu = 0;      // the single-PSU run's index
    int psuFlag = 0;          // 1: whitelisted (D-series), 2: other models
    char vendorName[12] = {}; // from the image (F-series check)
    bool vendorTaken = false;
    std::uint8_t moduleName[17] = {}; // from the PSU (9A), zero-ended
    char version[32] = {};
};

State& state();

} // namespace psuflash

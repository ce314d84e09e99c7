// The data-operation classes (one per card kind) and the PlatSwitch
// singleton holding the one that matches the detected card.
#pragma once

#include "raid_card_data.hpp"

#include <cstdint>
#include <memory>

namespace tarnel::arrayd
{

// Interface for the six getters of a RAID card, each filling one section of RaidCardData.
// PlatSwitch::raid holds the implementation for the detected card. An implementation may return 0
// and leave its section untouched.
class RaidOptSample
{
public:
    virtual int getRaidCardBasicInfo(RaidCardData* data) = 0;
    virtual int getRaidCardDynamicShowInfo(RaidCardData* data) = 0;
    virtual int getRaidDiskInfo(RaidCardData* data) = 0;
    virtual int getRaidDiskArrayInfo(RaidCardData* data) = 0;
    virtual int getRaidBbuInfo(RaidCardData* data) = 0;
    virtual int getRaidDiskSmartInfo(RaidCardData* data) = 0;
    virtual ~RaidOptSample() = default;
};

class LsiGetDataOperation : public RaidOptSample
{
public:
    int getRaidCardBasicInfo(RaidCardData* data) override;
    int getRaidCardDynamicShowInfo(RaidCardData* data) override;
    int getRaidDiskInfo(RaidCardData* data) override;
    int getRaidDiskArrayInfo(RaidCardData* data) override;
    int getRaidBbuInfo(RaidCardData* data) override;
    int getRaidDiskSmartInfo(RaidCardData* data) override;
};

class VrcGetDataOperation : public RaidOptSample
{
public:
    int getRaidCardBasicInfo(RaidCardData* data) override;
    int getRaidCardDynamicShowInfo(RaidCardData* data) override;
    int getRaidDiskInfo(RaidCardData* data) override;
    int getRaidDiskArrayInfo(RaidCardData* data) override;
    int getRaidBbuInfo(RaidCardData* data) override;
    int getRaidDiskSmartInfo(RaidCardData* data) override;
};

class SssnicGetDataOperation : public RaidOptSample
{
public:
    int getRaidCardBasicInfo(RaidCardData* data) override;
    int getRaidCardDynamicShowInfo(RaidCardData* data) override;
    int getRaidDiskInfo(RaidCardData* data) override;
    int getRaidDiskArrayInfo(RaidCardData* data) override;
    int getRaidBbuInfo(RaidCardData* data) override;
    int getRaidDiskSmartInfo(RaidCardData* data) override;
};

// Interface for HBA cards, kept apart from RaidOptSample because their data goes into HbaCardData.
// PlatSwitch::hba holds its implementation.
class HbaOptSample
{
public:
    virtual int getHbaCardInfo(HbaCardData* data) = 0;
    virtual int getHbaDiskInfo(HbaCardData* data) = 0;
    virtual int detectHbaCard(HbaCardData* data) = 0;
    virtual ~HbaOptSample() = default;
};

class LsiHbaGetDataOperation : public HbaOptSample
{
public:
    int getHbaCardInfo(HbaCardData* data) override;
    int getHbaDiskInfo(HbaCardData* data) override;
    int detectHbaCard(HbaCardData* data) override;
};

// One instance per process, reached only through getInstance, since construction is private and
// copying is deleted.
class PlatSwitch
{
public:
    static PlatSwitch& getInstance();
    PlatSwitch(const PlatSwitch&) = delete;
    PlatSwitch& operator=(const PlatSwitch&) = delete;

    // Picks the data-operation object for the card type name and code of
    // Processer; false (after its log line) when no class matches.
    bool init();

    // init sets exactly one of these when it succeeds and neither when it fails. Callers use
    // whichever one is non-null.
    std::shared_ptr<RaidOptSample> raid;
    std::shared_ptr<HbaOptSample> hba;

private:
    PlatSwitch() = default;
};

} // namespace tarnel::arrayd

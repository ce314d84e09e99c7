// Holders of the vendor libraries: each loads one library with dlopen and
// binds its entry points by name. Every data entry fills one section of a
// card data record and gives 0 when it did.
#pragma once

#include <cstdint>

namespace tarnel::arrayd
{

using InitEntry = int (*)(int printFlag);
using SectionEntry = int (*)(void* section);

// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
class raid_libbase_t
{
public:
    virtual ~raid_libbase_t();
    raid_libbase_t(const raid_libbase_t&) = delete;
    raid_libbase_t& operator=(const raid_libbase_t&) = delete;

    virtual std::uint8_t getCardType() const = 0;
    virtual void setCardType(std::uint8_t cardCode) = 0;

    void* handle = nullptr;
    InitEntry init = nullptr;
    SectionEntry get_raid_info_static = nullptr;
    SectionEntry get_raid_info_dynamic = nullptr;
    SectionEntry get_hba_info_static = nullptr;
    SectionEntry get_hdd_info = nullptr;
    SectionEntry get_array_info = nullptr;
    SectionEntry get_smart_info = nullptr;
    SectionEntry get_bbu_info = nullptr;

protected:
    struct Symbols
    {
        const char* file;
        const char* init;
        const char* prefix;
        bool hasHba;
    };
    raid_libbase_t() = default;
    void load(const Symbols& symbols);
};

// LSI/AVAGO RAID and HBA cards ("libstorelibtest.so").
// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
class storelib : public raid_libbase_t
{
public:
    storelib();
    std::uint8_t getCardType() const override
    {
        return cardType_;
    }
    void setCardType(std::uint8_t cardCode) override
    {
        cardType_ = cardCode;
    }

private:
    std::uint8_t cardType_ = 2;
};

// VRC RAID cards ("libvrc_raid.so").
// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
class vrc : public raid_libbase_t
{
public:
    vrc();
    std::uint8_t getCardType() const override
    {
        return 0x14;
    }
    void setCardType(std::uint8_t) override
    {}
};

// 3SNIC RAID cards ("libsssnicRaid.so").
// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
class sssnic : public raid_libbase_t
{
public:
    sssnic();
    std::uint8_t getCardType() const override
    {
        return 0x15;
    }
    void setCardType(std::uint8_t) override
    {}
};

// The locate entry of the storelib library, for the disk slot map.
using LocateEntry = int (*)(int cid, int sid, int did, int on);
inline constexpr const char* locateSymbol = "storelib_locate_disk_noinit";

} // namespace tarnel::arrayd

/*
 * Builds a fixed table of named PSU presets that findPreset() looks up by name. Several presets
 * are copies of an earlier one with some fields changed, so every field not set again is inherited
 * from the copied preset. The table is a function-local static built on first use and never
 * changed, so the returned pointers stay valid for the life of the program.
 */
#include "pmbus_presets.hpp"

#include <vector>

namespace hwsim
{

namespace
{

// Three shared rating sets, given in PsuRatings field order and reused by several presets below.
const PsuRatings kCrps550{90, 264, 7, 620, 11.4, 12.6, 45.8, 550, 55, -5};
const PsuRatings kCrps800{90, 264, 10, 880, 11.4, 12.6, 66.7, 800, 55, -5};
const PsuRatings kCrps1600{180, 264, 10, 1760, 11.4, 12.6, 133.3, 1600, 50, -5};

std::vector<PsuPreset> makePresets()
{
    std::vector<PsuPreset> presets;

    // This preset is the base for the next three, which inherit its ID, revision, location, date
    // and firmware.
    PsuPreset gw550n2;
    gw550n2.name = "greatwall-crps550n2";
    gw550n2.mfrId = "GreatWall##  ";
    gw550n2.mfrModel = "CRPS550N2  ";
    gw550n2.revision = "A01";
    gw550n2.location = "China";
    gw550n2.date = "2024-03-18";
    gw550n2.serial = "GW550N2A2403180001";
    gw550n2.firmware = "V1.02";
    gw550n2.redundancy = RedundancyRegister::D0;
    gw550n2.ratings = kCrps550;
    presets.push_back(gw550n2);

    // Apart from its names and serial, this copy changes only the VOUT ratings format and the
    // redundancy register.
    PsuPreset gw550n = gw550n2;
    gw550n.name = "greatwall-crps550n";
    gw550n.mfrModel = "CRPS550N";
    gw550n.serial = "GW550NB2401050042";
    gw550n.voutRatingsLinear16 = false;
    gw550n.redundancy = RedundancyRegister::FC;
    presets.push_back(gw550n);

    // This copies the first preset, not the one above, so it keeps that preset's
    // voutRatingsLinear16 rather than false.
    PsuPreset gw800 = gw550n2;
    gw800.name = "greatwall-crps800n2w";
    gw800.mfrModel = "CRPS800N2W";
    gw800.serial = "GW800N2W2311200007";
    gw800.userPartNumber = "PN800N2W-01##";
    gw800.redundancy = RedundancyRegister::E0;
    gw800.ratings = kCrps800;
    gw800.defaultLoad = 300.0;
    presets.push_back(gw800);

    PsuPreset gw1600 = gw550n2;
    gw1600.name = "greatwall-gw-crps1600d2";
    gw1600.mfrModel = "GW-CRPS1600D2";
    gw1600.serial = "GW1600D22402020011";
    // Among the presets here, only this one sets blackBox.
    gw1600.blackBox = true;
    gw1600.redundancy = RedundancyRegister::D0;
    gw1600.ratings = kCrps1600;
    gw1600.defaultLoad = 600.0;
    presets.push_back(gw1600);

    // Built from scratch, so every field not set here takes the PsuPreset default.
    PsuPreset liteon;
    liteon.name = "liteon";
    liteon.mfrId = "LITEON";
    liteon.mfrModel = "PS-2801-9L";
    liteon.revision = "03";
    liteon.location = "Taiwan";
    liteon.date = "2023-11-02";
    liteon.serial = "6K2801LT311020315";
    liteon.userPartNumber = "PS-2801-9L-PN";
    liteon.firmware = "0302";
    liteon.redundancy = RedundancyRegister::E0;
    liteon.ratings = kCrps800;
    liteon.defaultLoad = 250.0;
    presets.push_back(liteon);

    PsuPreset acbel;
    acbel.name = "acbel";
    acbel.mfrId = "ACBE";
    acbel.mfrModel = "FSF059";
    // This preset uses revisionByte and partNumberF1 instead of revision and userPartNumber, and
    // leaves redundancy at its default.
    acbel.revisionByte = 0x1A;
    acbel.location = "Thailand";
    acbel.date = "2022-07-30";
    acbel.serial = "ACB059F2207300123";
    acbel.partNumberF1 = "AB-FSF059-01";
    acbel.firmware = "1.1";
    acbel.voutRatingsLinear16 = false;
    acbel.ratings = kCrps550;
    acbel.inputType = 2;
    presets.push_back(acbel);

    // This copy inherits revisionByte, location, date, firmware, the ratings and the false
    // voutRatingsLinear16 from the preset above.
    PsuPreset artesyn = acbel;
    artesyn.name = "artesyn";
    artesyn.mfrId = "ARTE";
    artesyn.mfrModel = "CSU550AP";
    artesyn.serial = "ART550AP2105110077";
    artesyn.partNumberF1 = "CSU550AP-3-001";
    artesyn.inputType = 1;
    presets.push_back(artesyn);

    return presets;
}

} // namespace

const PsuPreset* findPreset(const std::string& name)
{
    static const std::vector<PsuPreset> presets = makePresets();
    // A linear search where the first name that matches wins. An unknown name gives nullptr, which
    // the caller must check.
    for (const auto& preset : presets)
    {
        if (preset.name == name)
        {
            return &preset;
        }
    }
    return nullptr;
}

} // namespace hwsim

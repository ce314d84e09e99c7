// The firmware's section of the version store: update state, image-check
// result and version records grouped by a state text.
#include "fwstate/fw_manager.hpp"
#include "staged_image.hpp"
#include "version_store.hpp"

#include <charconv>
#include <filesystem>
#include <strings.h>
#include <tarnel/logging.hpp>

namespace phosphor::software::updater
{

namespace
{

// Passed as seq to deleteVersion, this value removes every record of a state and its count,
// instead of the one record with that number.
constexpr int allVersions = 65535;
constexpr const char* stagedState = "Staged";

// Records are named state_seq, for example "Staged_2", and their count is stored under
// state_count, so both share the state's prefix.
std::string recordItem(const std::string& state, int seq)
{
    return state + "_" + std::to_string(seq);
}

std::string countItem(const std::string& state)
{
    return state + "_count";
}

// A count as std::stoi reads it; an empty text is 0.
int parseCount(const std::string& text)
{
    // Text that does not begin with a number makes std::stoi throw, and the exception reaches the
    // caller; "12abc" reads as 12.
    return text.empty() ? 0 : std::stoi(text);
}

// True when `item`, a name as stored, names the record state_k with
// 0 <= k < count (names match regardless of letter case, as in the store).
bool isRecordBelow(const std::string& item, const std::string& state, int count)
{
    // The prefix goes through storedText so that it compares with names in the form the store
    // keeps them.
    const std::string prefix = VersionStore::storedText(state) + "_";
    if (item.size() <= prefix.size() ||
        strncasecmp(item.c_str(), prefix.c_str(), prefix.size()) != 0)
    {
        return false;
    }
    const std::string number = item.substr(prefix.size());
    int seq = 0;
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), seq);
    // The round trip through std::to_string rejects forms that from_chars accepts but recordItem
    // never writes, such as "02" or "-0". With count 3, "Staged_2" matches, while "Staged_3" and
    // "Staged_count" do not.
    return ec == std::errc() && end == number.data() + number.size() &&
           seq >= 0 && seq < count && std::to_string(seq) == number;
}

} // namespace

// Each save opens its own locked transaction. When set fails, -1 is returned without a commit, so
// the destructor drops the change and releases the lock.
int FwManager::saveVersionStringFromInfo(std::string item, std::string value)
{
    VersionStore store;
    if (!store.loaded() || !store.set(name, item, value))
    {
        return -1;
    }
    return store.commit();
}

int FwManager::deleteVersionStringFromInfo(std::string item)
{
    VersionStore store;
    if (!store.loaded())
    {
        return -1;
    }
    store.remove(name, item);
    return store.commit();
}

std::string FwManager::getVersionStringFromInfo(std::string item)
{
    // A read never creates the store.
    if (!std::filesystem::exists(VersionStore::path()))
    {
        return {};
    }
    VersionStore store;
    if (!store.loaded())
    {
        return {};
    }
    // A missing item reads as the empty string, just as a stored empty value does.
    return store.get(name, item).value_or("");
}

int FwManager::saveImageCheckResult(bool result)
{
    const char* text = result ? "yes" : "no";
    lg2::info("{NAME}: Save image check result to {RESULT}", "NAME", name,
              "RESULT", text);
    return saveVersionStringFromInfo("check_result", text);
}

bool FwManager::readImageCheckResult()
{
    // Anything other than the exact text "yes", including a missing item, counts as a failed
    // check.
    return getVersionStringFromInfo("check_result") == "yes";
}

int FwManager::saveUpdateState(std::string state)
{
    lg2::info("{NAME}: Save update state to {ACTIVE}", "NAME", name, "ACTIVE",
              state);
    return saveVersionStringFromInfo("update_state", state);
}

std::string FwManager::readUpdateState()
{
    return getVersionStringFromInfo("update_state");
}

int FwManager::saveVersionCount(std::string state, int count)
{
    lg2::info("{NAME}: Save {ACTIVE} version count to {COUNT}", "NAME", name,
              "ACTIVE", state, "COUNT", count);
    return saveVersionStringFromInfo(countItem(state), std::to_string(count));
}

int FwManager::saveVersion(std::string state, int seq, std::string version)
{
    lg2::info("{NAME}: Save {ACTIVE} version_{SEQ} {VERSION}", "NAME", name,
              "ACTIVE", state, "SEQ", seq, "VERSION", version);
    return saveVersionStringFromInfo(recordItem(state, seq), version);
}

int FwManager::getVersionCount(std::string state)
{
    return parseCount(getVersionStringFromInfo(countItem(state)));
}

std::string FwManager::getVersion(std::string state, int seq)
{
    return getVersionStringFromInfo(recordItem(state, seq));
}

int FwManager::deleteVersion(std::string state, int seq)
{
    if (seq != allVersions)
    {
        lg2::info("{NAME}: Delete {ACTIVE} version_{SEQ}", "NAME", name,
                  "ACTIVE", state, "SEQ", seq);
        return deleteVersionStringFromInfo(recordItem(state, seq));
    }

    // One locked pass over the records that exist, however large the
    // stored count claims to be.
    int result = -1;
    {
        VersionStore store;
        if (store.loaded())
        {
            // A missing count gives 0, so no record matches and only the count item is removed.
            const int count =
                parseCount(store.get(name, countItem(state)).value_or(""));
            lg2::info("{NAME}: Delete {ACTIVE} all version", "NAME", name,
                      "ACTIVE", state);
            for (const auto& item : store.items(name))
            {
                // Records numbered at or beyond the stored count are left in place.
                if (isRecordBelow(item, state, count))
                {
                    store.remove(name, item);
                }
            }
            store.remove(name, countItem(state));
            // result stays -1 when the store could not be loaded, but the staged host image is
            // still deleted below.
            result = store.commit();
        }
    }

    // The records are gone whatever the updater answers (it logs).
    if (purpose == VersionPurpose::Host && state == stagedState)
    {
        // The store's scope has ended by this point, so its lock is released before the D-Bus call
        // is made.
        deleteStagedImage(*bus);
    }
    return result;
}

} // namespace phosphor::software::updater

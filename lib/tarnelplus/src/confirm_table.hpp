// Confirmation counting: a report with a confirmation count N goes out on
// its (N+1)-th sighting when sightings follow each other within 5 seconds.
// Internal to libtarnelplus.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace tarnelplus
{

struct ConfirmEntry
{
    uint8_t remaining;     // confirmations still needed
    uint64_t last_seen_ms; // wall clock of the last counted sighting
};

enum class Outcome
{
    HeldBack, // counted; nothing is reported
    Report,   // confirmed; the report goes on
};

// The two tables of one report call: one per direction.
template <typename Key>
class ConfirmTables
{
public:
    // Counts one sighting of `key` in direction `deassert`. `onCount` is
    // called with the remaining count before a step that counts down.
    template <typename OnCount>
    Outcome sight(const Key& key, bool deassert, uint8_t confirmcount,
                  OnCount onCount)
    {
        auto& own = deassert ? deassert_ : assert_;
        auto& other = deassert ? assert_ : deassert_;
        uint64_t now = nowMs();
        auto it = own.find(key);
        if (it == own.end())
        {
            own[key] = {static_cast<uint8_t>(confirmcount - 1), now};
            other.erase(key);
            return Outcome::HeldBack;
        }
        ConfirmEntry& entry = it->second;
        // Unsigned: a clock that went backwards counts as a long time.
        uint64_t seconds = now / 1000 - entry.last_seen_ms / 1000;
        if (seconds >= 5)
        {
            entry = {static_cast<uint8_t>(confirmcount - 1), now};
            return Outcome::HeldBack;
        }
        if (entry.remaining != 0)
        {
            onCount(entry.remaining);
            entry.last_seen_ms = now;
            --entry.remaining;
            return Outcome::HeldBack;
        }
        return Outcome::Report;
    }

private:
    static uint64_t nowMs()
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch())
                .count());
    }

    std::map<Key, ConfirmEntry> assert_;
    std::map<Key, ConfirmEntry> deassert_;
};

} // namespace tarnelplus

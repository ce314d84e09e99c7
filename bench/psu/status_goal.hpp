// The goal of psu_bench: a steady status tick's bus transfers per PSU
// within 1.25x of the floor, judged for each PSU count on its own, so that
// a cost that shows only with more PSUs is not outvoted by the others.
#pragma once

#include <bench/goal.hpp>
#include <string>
#include <vector>

namespace psubench
{

inline constexpr double kGoal = 1.25;

// One measured PSU count: the worst PSU's transfers of one status tick.
struct StatusRow
{
    int psus;
    int statusTransfers;
};

// One goal line per PSU count; a count that misses fails the run.
inline bool judgeStatusTransfers(bench::Goals& goals,
                                 const std::vector<StatusRow>& rows,
                                 int floorTransfers)
{
    const std::string what = "status transfers per PSU / floor";
    if (rows.empty())
    {
        return goals.atMost(what, std::vector<double>{}, kGoal);
    }
    bool met = true;
    for (const StatusRow& row : rows)
    {
        const double ratio =
            static_cast<double>(row.statusTransfers) / floorTransfers;
        met &= goals.atMost(what + ", " + std::to_string(row.psus) + " PSU" +
                                (row.psus == 1 ? "" : "s"),
                            ratio, kGoal);
    }
    return met;
}

} // namespace psubench

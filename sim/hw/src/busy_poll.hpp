// Pieces shared by the bridge and the flash models: a busy state that
// status reads poll away, and fixed-length byte lists in the description.
#pragma once

#include "device.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace hwsim
{

// Busy for the next `polls` status reads after each start, or for ever
// while stuck. Keys: "busyPolls" (0 to 100000: enough to outlast a
// tool's poll bound), "stuckBusy".
class BusyPoll
{
public:
    explicit BusyPoll(int polls) : polls_(polls)
    {}
    void configure(const nlohmann::json& patch)
    {
        if (patch.contains("busyPolls"))
        {
            polls_ = static_cast<int>(
                jsonNumber(patch.at("busyPolls"), 100000, "busyPolls"));
        }
        if (patch.contains("stuckBusy"))
        {
            stuck_ = patch.at("stuckBusy").get<bool>();
        }
    }
    bool busy() const
    {
        return stuck_ || left_ > 0;
    }
    void start()
    {
        left_ = polls_;
    }
    // One status read: busy or not, counted.
    bool poll()
    {
        const bool answer = busy();
        if (left_ > 0)
        {
            --left_;
        }
        return answer;
    }
    void clear()
    {
        left_ = 0;
    }

private:
    int polls_;
    int left_ = 0;
    bool stuck_ = false;
};

// A JSON list of exactly N bytes.
template <std::size_t N>
std::array<std::uint8_t, N> jsonBytes(const nlohmann::json& value,
                                      const char* what)
{
    if (!value.is_array() || value.size() != N)
    {
        throw std::runtime_error(std::string(what) + " needs " +
                                 std::to_string(N) + " bytes");
    }
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i)
    {
        bytes[i] =
            static_cast<std::uint8_t>(jsonNumber(value.at(i), 0xFF, what));
    }
    return bytes;
}

} // namespace hwsim

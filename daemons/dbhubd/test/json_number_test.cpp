// A number's text as select copies it: JsonNumber::readable bytes from
// view().data() on, in one move of a fixed size, from a number built right
// against a page that cannot be read (a read past its digits faults).
#include "../src/json_text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace dbhub::test
{
namespace
{

// A JsonNumber whose last byte is the last readable byte before a page
// mapped without access.
class GuardedNumber
{
public:
    GuardedNumber() :
        page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        map_(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (map_ == MAP_FAILED)
        {
            throw std::system_error(errno, std::generic_category(), "mmap");
        }
        char* guard = static_cast<char*>(map_) + page_;
        if (mprotect(guard, page_, PROT_NONE) != 0)
        {
            const int error = errno;
            munmap(map_, 2 * page_);
            throw std::system_error(error, std::generic_category(), "mprotect");
        }
        static_assert(sizeof(JsonNumber) % alignof(JsonNumber) == 0);
        number_ = new (guard - sizeof(JsonNumber)) JsonNumber;
    }
    ~GuardedNumber()
    {
        number_->~JsonNumber();
        munmap(map_, 2 * page_);
    }
    GuardedNumber(const GuardedNumber&) = delete;
    GuardedNumber& operator=(const GuardedNumber&) = delete;

    JsonNumber& operator*()
    {
        return *number_;
    }

    // The number's text, read as select copies it.
    std::string copied() const
    {
        std::array<char, JsonNumber::readable> bytes{};
        std::memcpy(bytes.data(), number_->view().data(), bytes.size());
        return {bytes.data(), number_->view().size()};
    }

private:
    std::size_t page_;
    void* map_;
    JsonNumber* number_ = nullptr;
};

TEST(JsonNumberTest, TheFixedSizeCopyStaysWithinTheNumber)
{
    GuardedNumber number;
    // Every length of a 32-bit integer's text, 1 to 11 bytes.
    std::vector<int32_t> integers = {0, 7, -7,
                                     std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()};
    for (int32_t power = 10; power <= 100000000; power *= 10)
    {
        integers.push_back(power);
        integers.push_back(-power);
    }
    for (int32_t integer : integers)
    {
        (*number).setInteger(integer);
        EXPECT_EQ(number.copied(), nlohmann::json(integer).dump()) << integer;
    }
    for (int64_t integer : {int64_t{5}, std::numeric_limits<int64_t>::min()})
    {
        (*number).setInteger(integer);
        EXPECT_EQ(number.copied(), nlohmann::json(integer).dump()) << integer;
    }
    for (double real : {2.5, -1e-300, std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::infinity()})
    {
        (*number).setReal(real);
        EXPECT_EQ(number.copied(), nlohmann::json(real).dump()) << real;
    }
}

} // namespace
} // namespace dbhub::test

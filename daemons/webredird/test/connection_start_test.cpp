// A connection whose start runs out of memory part-way: whatever step
// failed, it is gone at the latest at its deadline, never held for good by
// a client that stays silent. The allocations of start() fail from the
// first on, then from the second on, and so on, until one start is whole.
#include "http_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace
{

// While set: how many allocations succeed before every further one fails.
std::optional<int> allocationsLeft;

void* allocate(std::size_t size)
{
    if (allocationsLeft && (*allocationsLeft)-- <= 0)
    {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
    {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}

namespace
{

using boost::asio::ip::tcp;

TEST(ConnectionStart, AFailedStartNeverLeavesAConnectionWithoutItsDeadline)
{
    boost::asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(tcp::v4(), 0));
    acceptor.listen();
    struct Started
    {
        std::weak_ptr<webredir::http_connection> connection;
        std::unique_ptr<tcp::socket> client; // connected, silent
        bool threw = false;
    };
    std::vector<Started> started;
    for (int allowed = 0; started.empty() || started.back().threw; ++allowed)
    {
        ASSERT_LT(allowed, 1000) << "start() never succeeded";
        Started s;
        s.client = std::make_unique<tcp::socket>(io);
        s.client->connect(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                          acceptor.local_endpoint().port()));
        auto connection =
            std::make_shared<webredir::http_connection>(acceptor.accept());
        s.connection = connection;
        allocationsLeft = allowed;
        try
        {
            connection->start();
        }
        catch (const std::bad_alloc&)
        {
            s.threw = true;
        }
        allocationsLeft.reset();
        started.push_back(std::move(s));
    }
    ASSERT_GE(started.size(), 2u) << "start() allocates nothing";

    // The loop runs out of work once every connection is gone; one still
    // held with nothing to end it keeps it busy up to the bound.
    // A start that failed before anything was pending left the loop
    // without work, which stopped it.
    io.restart();
    io.run_for(std::chrono::seconds(30));
    for (std::size_t i = 0; i < started.size(); ++i)
    {
        EXPECT_TRUE(started[i].connection.expired())
            << "a connection whose start failed after " << i
            << " allocations is still held";
    }
}

} // namespace

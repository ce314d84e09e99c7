// A stand-in daemon for the test bench's own tests: takes the bus name
// given as its argument, says so on stdout and holds it until SIGTERM.
#include "tarnel/sdbus_handles.hpp"

#include <cstdio>
#include <cstring>
#include <signal.h>
#include <systemd/sd-bus.h>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: name_holder NAME\n");
        return 2;
    }
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    tarnel::sd::BusPtr bus(raw);
    if (r >= 0)
    {
        r = sd_bus_request_name(bus.get(), argv[1], 0);
    }
    if (r < 0)
    {
        std::fprintf(stderr, "cannot take %s: %s\n", argv[1],
                     std::strerror(-r));
        return 1;
    }
    std::printf("holding %s\n", argv[1]);
    std::fflush(stdout);
    while (true)
    {
        if (sd_bus_process(bus.get(), nullptr) == 0)
        {
            sd_bus_wait(bus.get(), UINT64_MAX);
        }
    }
}

// One line of the transaction log (TARNEL_HWSIM_LOG): what a process asked
// of a simulated bus and what came of it. Shared by the preload library
// (which writes the lines) and the test helper (which reads them).
//
// Line format, fields always present and in this order, "-" for none:
//   pid=4711 bus=3 addr=0x58 op=smbus_word_data dir=r cmd=0x88 arg=-
//   msgs=- flags=pec,force w=88 r=3412 res=ok
// (one line). Bytes are hex without separators; res is "ok" or the errno
// name (ENXIO, EIO, EBADMSG, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwsim
{

struct Transaction
{
    int pid = 0;
    int bus = -1;
    std::uint16_t addr = 0;
    // open, close, slave, slave_force, pec, tenbit, funcs, retries,
    // timeout, rdwr, read, write, smbus_quick, smbus_byte,
    // smbus_byte_data, smbus_word_data, smbus_proc_call,
    // smbus_block_data, smbus_i2c_block_data, smbus_block_proc_call.
    std::string op;
    char dir = '-'; // 'r', 'w', 'x' (a call: write then read) or '-'
    std::optional<std::uint8_t> cmd;
    std::optional<unsigned long> arg; // the value of a setting ioctl
    std::string msgs;                 // I2C_RDWR shape, e.g. "w1r2"
    bool pec = false;
    bool tenbit = false;
    bool force = false;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> read;
    int error = 0; // 0: success, else the errno value

    bool ok() const
    {
        return error == 0;
    }
};

// The log line (without the newline).
std::string formatTransaction(const Transaction& transaction);
// Parses a line; nullopt when it is not a transaction line.
std::optional<Transaction> parseTransaction(const std::string& line);
// Every transaction line of a log text.
std::vector<Transaction> parseTransactions(const std::string& text);

// "ENXIO" for ENXIO; "E<n>" for an errno without a name here.
std::string errnoName(int error);

} // namespace hwsim

// Black-box capture: on a change of a PSU's status registers, its own
// black-box block (listed models) or a snapshot of 21 registers is
// appended to /var/log/blackbox_log_psu<N>, which keeps its newest
// records; the file is replaced whole each time (lib/common's
// tarnel/file_replacement.hpp). A file linked to the null device is
// switched off: records go nowhere, silently, and it counts no lines.
// Messages go to standard output, escaped as log lines are.
#include "black_box.h"

#include "pmbus.h"
#include "psu_driver.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/configuration_file.h"
#include "tarnel/file_replacement.hpp"
#include "tarnel/i2c.h"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"
#include "tarnel/switched_off_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* kLogBase = "/var/log/blackbox_log_psu";
constexpr unsigned kCapturedPsus = 2;
constexpr size_t kSnapshotKeepLines = 63;
constexpr size_t kBlockKeepRecords = 3;

const char* const kBlockModels[] = {
    "CRPS1200D",    "GW-CRPS1200D",  "CRPS1600D2",    "GW-CRPS1600D2",
    "CRPS1300D2",   "GW-CRPS1300D2", "CRPS2000D",     "GW-CRPS2000D",
    "GW-CRPS800N2", "CRPS800N2",     "GW-CRPS2700D2", "CRPS2700D2",
};

// Remembered status bytes, 0xFF at start so that the first pass records.
uint8_t blockStatus[kCapturedPsus][6];
uint8_t snapshotStatus[kCapturedPsus][9];
bool rememberedInitialised = false;

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tarnel_vprint_text(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

bool blockModel(const char* model)
{
    for (const char* listed : kBlockModels)
    {
        if (std::strcmp(listed, model) == 0)
        {
            return true;
        }
    }
    return false;
}

// Reads the status registers of one path (a failed read counts as 0),
// stores them and tells whether any byte changed.
bool statusChanged(uint32_t bus, uint32_t addr, const uint8_t* regs,
                   size_t count, uint8_t* remembered)
{
    uint8_t now[9] = {};
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t len = regs[i] == REG_STATUS_WORD ? 2 : 1;
        if (i2c_write_read_buffer(static_cast<int>(bus),
                                  static_cast<uint16_t>(addr), regs[i],
                                  &now[at], len) != 0)
        {
            std::memset(&now[at], 0, len);
        }
        at += len;
    }
    const bool changed = std::memcmp(now, remembered, at) != 0;
    std::memcpy(remembered, now, at);
    return changed;
}

std::string logPath(int index)
{
    return tarnel::rootPath(kLogBase) + std::to_string(index);
}

// Where the newest part of `content` begins, so that only that part stays.
using KeepFrom = size_t (*)(const std::string& content);

// The newest kSnapshotKeepLines lines: they begin after the 64th newline
// from the end.
size_t newestLines(const std::string& content)
{
    size_t seen = 0;
    for (size_t pos = content.size(); pos > 0; --pos)
    {
        if (content[pos - 1] == '\n' && ++seen == kSnapshotKeepLines + 1)
        {
            return pos;
        }
    }
    return 0;
}

// The newest kBlockKeepRecords whole 3000-byte records, at the end.
size_t newestRecords(const std::string& content)
{
    const size_t keep = kBlockKeepRecords * PSU_BLACK_BOX_RECORD;
    return content.size() > keep ? content.size() - keep : 0;
}

// The end of the file at `path`, at most what the trims keep and a record
// more: a file that grew otherwise is read only that far. Empty when it is
// missing or no regular file (which the replacement then refuses); nullopt
// when it is there but cannot be read, so that its records are not lost.
std::optional<std::string> readTail(const std::string& path)
{
    constexpr off_t window = 64 * 1024;
    const tarnel::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
    {
        return errno == ENOENT ? std::optional<std::string>(std::string())
                               : std::nullopt;
    }
    struct stat st
    {};
    if (::fstat(fd.get(), &st) != 0)
    {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
    {
        return std::string();
    }
    const off_t from = st.st_size > window ? st.st_size - window : 0;
    std::string content(static_cast<size_t>(st.st_size - from), '\0');
    const ssize_t n = ::pread(fd.get(), content.data(), content.size(), from);
    if (n < 0)
    {
        return std::nullopt;
    }
    content.resize(static_cast<size_t>(n));
    if (from > 0)
    {
        // Cut inside a line: the part of it is dropped.
        const size_t newline = content.find('\n');
        content.erase(0, newline == std::string::npos ? content.size()
                                                      : newline + 1);
    }
    return content;
}

// Removes, once per file, the fixed-name copy earlier versions trimmed
// through.
void removeLegacyCopy(const std::string& path)
{
    static std::set<std::string> swept;
    if (!swept.insert(path).second)
    {
        return;
    }
    struct stat legacy
    {};
    const std::string legacyCopy = path + ".tmp";
    if (::lstat(legacyCopy.c_str(), &legacy) == 0 && S_ISREG(legacy.st_mode))
    {
        ::unlink(legacyCopy.c_str());
    }
}

// Appends `record` to the file of `index` and keeps its newest part: the
// whole file is replaced the one way, so a kill never leaves half a record
// or loses the older ones. A failure is printed as a file that cannot be
// opened or written (a block record's line has its blank before the
// newline, a snapshot's after it); false then.
bool appendRecord(int index, std::string_view record, KeepFrom keepFrom)
{
    const std::string path = logPath(index);
    if (tarnel::isSwitchedOffFile(path))
    {
        return true;
    }
    removeLegacyCopy(path);
    auto tail = readTail(path);
    if (!tail)
    {
        out("open file %s failed!\n", path.c_str());
        return false;
    }
    std::string content = std::move(*tail);
    content.append(record);
    content.erase(0, keepFrom(content));
    const auto outcome = tarnel::replaceFileContent(path, content);
    if (outcome)
    {
        return true;
    }
    if (outcome.failed == tarnel::ReplaceStep::target ||
        outcome.failed == tarnel::ReplaceStep::create)
    {
        out("open file %s failed!\n", path.c_str());
    }
    else if (keepFrom == newestRecords)
    {
        out("Black Box psu:%d, fwrite block data file failed: iret %d \n",
            index, 0);
    }
    else
    {
        out("Black Box psu:%d, fwrite block data file failed: iret %d\n ",
            index, 0);
    }
    return false;
}

} // namespace

// Lines as reads of at most 249 characters each, a newline ending a read
// early. A file that cannot be read (also a FIFO or a directory, refused
// before it can block) leaves the count alone.
int blackbox_line_count(int* count, const char* path)
{
    if (tarnel::isSwitchedOffFile(path))
    {
        *count = 0;
        return 0;
    }
    const auto file = tarnel::readRegularFile(path);
    if (!file.ok())
    {
        return 0;
    }
    constexpr size_t readSize = 249;
    int lines = 0;
    size_t inRead = 0;
    for (const char c : file.text)
    {
        if (c == '\n' || ++inRead == readSize)
        {
            ++lines;
            inRead = 0;
        }
    }
    *count = lines + (inRead > 0 ? 1 : 0);
    return 0;
}

void blackbox_timestamp(char* text, size_t size)
{
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::snprintf(text, size, "%4d-%02d-%02d %02d:%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

int save_black_box(uint32_t bus, uint32_t addr, int index)
{
    struct Line
    {
        uint8_t reg;
        uint16_t len;
    };
    static const Line lines[] = {
        {0x79, 2}, {0x7A, 1}, {0x7B, 1}, {0x7C, 1}, {0x7D, 1}, {0x7E, 1},
        {0x80, 1}, {0x81, 1}, {0x88, 2}, {0x89, 2}, {0x8A, 2}, {0x8B, 2},
        {0x8C, 2}, {0x8D, 2}, {0x8E, 2}, {0x8F, 2}, {0x90, 2}, {0x96, 2},
        {0x97, 2}, {0xE5, 4}, {0xE6, 4},
    };
    char stamp[32];
    blackbox_timestamp(stamp, sizeof(stamp));
    std::string text;
    for (const auto& line : lines)
    {
        uint8_t bytes[4] = {};
        i2c_write_read_buffer(static_cast<int>(bus),
                              static_cast<uint16_t>(addr), line.reg, bytes,
                              line.len);
        char formatted[64];
        int n = std::snprintf(formatted, sizeof(formatted), "%s 0x%02X:", stamp,
                              line.reg);
        for (uint16_t i = 0; i < line.len; ++i)
        {
            n += std::snprintf(formatted + n, sizeof(formatted) - n, " 0x%x",
                               bytes[i]);
        }
        std::snprintf(formatted + n, sizeof(formatted) - n, "\n");
        if (text.size() + std::strlen(formatted) <= 2047)
        {
            text += formatted;
        }
    }
    if (!appendRecord(index, text, newestLines))
    {
        out("Black Box psu:%d, save_black_box failed\n", index);
        return -1;
    }
    return 0;
}

int psu_block_box_data_save(int index, const uint8_t* block)
{
    char record[PSU_BLACK_BOX_RECORD] = {};
    char stamp[32];
    blackbox_timestamp(stamp, sizeof(stamp));
    int n = std::snprintf(record, sizeof(record), "%s 0xDC:", stamp);
    for (size_t i = 0; i < PSU_BLACK_BOX_BYTES; ++i)
    {
        n += std::snprintf(record + n, sizeof(record) - n, " 0x%x", block[i]);
    }
    std::snprintf(record + n, sizeof(record) - n, "\n");

    return appendRecord(index, std::string_view(record, sizeof(record)),
                        newestRecords)
               ? 0
               : -1;
}

void psu_black_box_forget()
{
    std::memset(blockStatus, 0xFF, sizeof(blockStatus));
    std::memset(snapshotStatus, 0xFF, sizeof(snapshotStatus));
    rememberedInitialised = true;
}

int psu_black_box_data_process(sd_event_source*, uint64_t, void*)
{
    if (!rememberedInitialised)
    {
        psu_black_box_forget();
    }
    const std::string config = tarnel::rootPath(PSU_CONFIG_FILE);
    json_config_t* conf = json_config_load(config.c_str(), nullptr, 0);
    if (conf == nullptr)
    {
        out("Load config file %s failed.\n", config.c_str());
        return 0;
    }
    char manufacturer[64] = {};
    const int r = json_config_get_string(conf, "psu", "manufacturer",
                                         manufacturer, sizeof(manufacturer));
    json_config_release(conf);
    if (r != 0)
    {
        return 0;
    }

    static const uint8_t blockRegs[] = {
        REG_STATUS_WORD, REG_STATUS_IOUT, REG_STATUS_INPUT,
        REG_STATUS_TEMPERATURE, REG_STATUS_FANS_1_2};
    static const uint8_t snapshotRegs[] = {
        REG_STATUS_WORD,         REG_STATUS_VOUT,        REG_STATUS_IOUT,
        REG_STATUS_INPUT,        REG_STATUS_TEMPERATURE, REG_STATUS_CML,
        REG_STATUS_MFR_SPECIFIC, REG_STATUS_FANS_1_2};

    bool blockChoice = false;
    const uint32_t count =
        psu_table.count < PSU_MAX ? psu_table.count : PSU_MAX;
    for (uint32_t i = 0; i < count; ++i)
    {
        psu_info_t& psu = psu_table.psu[i];
        const int index = static_cast<int>(i);
        if (psu_status_probe(psu.bus, psu.addr, &psu.exist, &psu.supply) != 0)
        {
            out("Get PSU[%d, %#x] status failed\n", static_cast<int>(psu.bus),
                psu.addr);
            continue;
        }
        if (psu.exist == 0)
        {
            continue;
        }
        // Selected and read into locals: a transient failure keeps the
        // PSU's driver and inventory as they were.
        const psu_driver_t* driver = nullptr;
        if (psu_driver_match(psu.bus, psu.addr, &driver) != 0)
        {
            continue;
        }
        psu_inventory_t inventory = psu.inventory;
        if (driver->get_inventory != nullptr &&
            driver->get_inventory(psu.bus, psu.addr, driver, &inventory) < 0)
        {
            continue;
        }
        psu.driver = driver;
        psu.inventory = inventory;
        if (std::strcmp(psu.inventory.id.text, manufacturer) != 0)
        {
            continue;
        }
        if (blockModel(psu.inventory.model.text) || blockChoice)
        {
            uint8_t enable = 0;
            uint8_t block[PSU_BLACK_BOX_BYTES] = {};
            if (i2c_write_read_buffer(static_cast<int>(psu.bus),
                                      static_cast<uint16_t>(psu.addr),
                                      REG_BLACK_BOX_ENABLE, &enable, 1) != 0)
            {
                out("Black Box psu:%d, read black_box_config_reg[0xDF] "
                    "failed\n ",
                    index);
            }
            else if (enable != 0 &&
                     i2c_write_read_buffer(static_cast<int>(psu.bus),
                                           static_cast<uint16_t>(psu.addr),
                                           REG_BLACK_BOX_BLOCK, block,
                                           sizeof(block)) != 0)
            {
                out("Black Box psu:%d, read block reg[0xDC] failed \n", index);
            }
            else if (enable != 0 && i < kCapturedPsus &&
                     statusChanged(psu.bus, psu.addr, blockRegs,
                                   sizeof(blockRegs), blockStatus[i]) &&
                     psu_block_box_data_save(index, block) != 0)
            {
                out("Black Box psu:%d, psu_block_box_data_save failed\n",
                    index);
            }
            blockChoice = true;
            continue;
        }
        if (i >= kCapturedPsus)
        {
            continue;
        }
        if (statusChanged(psu.bus, psu.addr, snapshotRegs, sizeof(snapshotRegs),
                          snapshotStatus[i]))
        {
            if (save_black_box(psu.bus, psu.addr, index) == 0)
            {
                blockChoice = false;
            }
            else
            {
                out("save psu%d black box data failed\n", index);
            }
        }
    }
    return 0;
}

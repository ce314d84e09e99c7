/*
 * Keeps the shared state of the simulated GPIO chips in plain files, so that every process using
 * the same description sees the same lines. loadDescription turns the JSON into ChipInfo records
 * and makes the state directory. A ChipState then locks one chip's lines file, parses it into
 * LineState entries (or seeds them from the initial values when the file is empty) and rewrites it
 * on destruction if it was touched. Edges go to a separate, unlocked events file by appending, and
 * readers follow it through a byte position with eventsEnd and readEvents.
 */
#include "gpiosim_state.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gpiosim
{

namespace
{

std::string linesPath(const Description& desc, const ChipInfo& chip)
{
    return desc.stateDir + "/" + chip.name + ".lines";
}

std::string eventsPath(const Description& desc, const ChipInfo& chip)
{
    return desc.stateDir + "/" + chip.name + ".events";
}

// Seeks to the start first, so it reads the whole file whatever the descriptor's current offset.
// It stops at end of file or on a read error.
std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
    {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

// Parsing does not throw: a missing file, bad JSON, or a top level without a "chips" array gives
// nullopt. Errors inside a chip (a missing name or lines, a wrong type, a non-numeric offset key)
// throw and are caught below, so one bad chip rejects the whole description. Initial values are
// folded to 0 or 1, so {"3": 5} stores 1 at offset 3.
std::optional<Description> loadDescription(const std::string& path,
                                           std::string& error)
{
    std::ifstream in(path);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!in || j.is_discarded() || !j.is_object() || !j.contains("chips") ||
        !j["chips"].is_array())
    {
        error = "gpiosim: unreadable description " + path;
        return std::nullopt;
    }
    Description desc;
    desc.stateDir = j.value("stateDir", path + ".state");
    try
    {
        for (const auto& c : j["chips"])
        {
            ChipInfo chip;
            chip.name = c.at("name").get<std::string>();
            chip.label = c.value("label", chip.name);
            chip.lines = c.at("lines").get<unsigned>();
            const nlohmann::json values =
                c.value("values", nlohmann::json::object());
            for (const auto& [offset, value] : values.items())
            {
                chip.initialValues[static_cast<unsigned>(std::stoul(offset))] =
                    value.get<int>() != 0 ? 1 : 0;
            }
            desc.chips.push_back(chip);
        }
    }
    catch (const std::exception& e)
    {
        error = std::string("gpiosim: bad chip in ") + path + ": " + e.what();
        return std::nullopt;
    }
    // The result is not checked, so an existing directory is fine.
    mkdir(desc.stateDir.c_str(), 0755);
    return desc;
}

// Signal 0 only probes the pid. Success, or any error other than ESRCH (such as EPERM for another
// user's process), counts as alive. A holder that has exited therefore stops counting without its
// entry being cleared.
bool LineState::heldByOther(int self) const
{
    if (holder == 0 || holder == self)
    {
        return false;
    }
    return kill(holder, 0) == 0 || errno != ESRCH;
}

// The exclusive flock blocks until other processes release the chip and is kept until the
// destructor. If open or lock fails, fd_ stays -1, lines_ stays empty, ok() is false and line()
// returns nullptr.
ChipState::ChipState(const Description& desc, const ChipInfo& chip) :
    eventsPath_(eventsPath(desc, chip))
{
    fd_ =
        open(linesPath(desc, chip).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
    {
        return;
    }
    if (flock(fd_, LOCK_EX) != 0)
    {
        close(fd_);
        fd_ = -1;
        return;
    }
    lines_.resize(chip.lines);
    std::string text = readAll(fd_);
    // A new or empty file takes the description's initial values, skipping offsets beyond the
    // chip. It is marked dirty so the first user writes the seeded state out.
    if (text.empty())
    {
        for (const auto& [offset, value] : chip.initialValues)
        {
            if (offset < lines_.size())
            {
                lines_[offset].value = value;
            }
        }
        dirty_ = true;
        return;
    }
    std::istringstream in(text);
    for (LineState& l : lines_)
    {
        in >> l.value >> l.direction >> l.holder >> l.consumer;
    }
}

// Writes back only when dirty: the file is truncated and then rewritten from offset 0, one "value
// direction holder consumer" line per offset. The lock is released only after the write.
ChipState::~ChipState()
{
    if (fd_ < 0)
    {
        return;
    }
    if (dirty_)
    {
        std::string text;
        for (const LineState& l : lines_)
        {
            text += std::to_string(l.value) + " " +
                    std::to_string(l.direction) + " " +
                    std::to_string(l.holder) + " " + l.consumer + "\n";
        }
        if (ftruncate(fd_, 0) == 0)
        {
            ssize_t ignored = pwrite(fd_, text.data(), text.size(), 0);
            (void)ignored;
        }
    }
    flock(fd_, LOCK_UN);
    close(fd_);
}

LineState* ChipState::line(unsigned offset)
{
    return offset < lines_.size() ? &lines_[offset] : nullptr;
}

// O_APPEND makes each single write land at the end even with several writers, so one event stays
// one whole line. The file is opened per event and is not under the chip lock.
void ChipState::appendEvent(unsigned offset, bool rising)
{
    int fd = open(eventsPath_.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    std::string text =
        std::to_string(offset) + " " + (rising ? "1" : "0") + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

// A missing events file counts as size 0. Starting readEvents from this value skips every earlier
// event.
long eventsEnd(const Description& desc, const ChipInfo& chip)
{
    struct stat st
    {};
    return stat(eventsPath(desc, chip).c_str(), &st) == 0 ? st.st_size : 0;
}

std::vector<Event> readEvents(const Description& desc, const ChipInfo& chip,
                              long& position)
{
    std::vector<Event> events;
    int fd = open(eventsPath(desc, chip).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return events;
    }
    std::string text = readAll(fd);
    close(fd);
    if (static_cast<long>(text.size()) <= position)
    {
        return events;
    }
    // Only whole lines count; a line still being written waits.
    std::size_t end = text.rfind('\n');
    // Worked case: with text "3 1\n4 0\n5 " and position 0, end is 7 and the events (3, rising)
    // and (4, falling) are read; position becomes 8 and "5 " waits. If position is already 8, end
    // 7 is before it, so nothing is read and position stays.
    if (end == std::string::npos || static_cast<long>(end) < position)
    {
        return events;
    }
    std::istringstream in(
        text.substr(static_cast<std::size_t>(position),
                    end + 1 - static_cast<std::size_t>(position)));
    unsigned offset = 0;
    int rising = 0;
    while (in >> offset >> rising)
    {
        events.push_back({offset, rising != 0});
    }
    position = static_cast<long>(end + 1);
    return events;
}

} // namespace gpiosim

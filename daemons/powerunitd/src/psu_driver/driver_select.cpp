// Driver selection: MFR_ID and MFR_MODEL matched through driver.json.
#include "pmbus.h"
#include "psu_driver.h"
#include "tarnel/json_parse.hpp"
#include "tarnel/log.h"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"
#include "tarnel/smbus.h"
#include "tarnel/smbus_fd.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace
{

// Logs a problem with driver.json once, until the file's state changes.
void reportFileProblem(const std::string& problem)
{
    // Holds the previous problem. A missing file is logged once; a later clean load stores the
    // empty problem, so the same failure afterwards is logged again.
    static std::string last;
    if (problem != last && !problem.empty())
    {
        TARNEL_LOG("%s, PSUs get the default driver.\n", problem.c_str());
    }
    last = problem;
}

// (model, id) -> driver name, entries in file order, later ones winning.
std::map<std::pair<std::string, std::string>, std::string> loadRegistrations()
{
    std::map<std::pair<std::string, std::string>, std::string> map;
    // The file is read again on every lookup, so edits take effect at the next driver match.
    const std::string path = tarnel::rootPath(PSU_DRIVER_FILE);
    // Regular files only, read whole: a FIFO or device at the path would
    // hold the loop, or be read without end.
    const auto file = tarnel::readRegularFile(path);
    if (file.status == tarnel::FileText::Status::cannotOpen)
    {
        reportFileProblem("Driver file " + path + " cannot be read");
        return map;
    }
    if (!file.ok())
    {
        reportFileProblem("Driver file " + path +
                          " cannot be read: " + file.reason);
        return map;
    }
    const auto root = tarnel::parseJson(file.text).document;
    // Only an object root is accepted; any other root leaves the map empty.
    if (!root.is_object())
    {
        reportFileProblem("Driver file " + path + " is not a JSON object");
        return map;
    }
    const auto list = root.find("psu_register");
    if (list == root.end() || !list->is_array())
    {
        reportFileProblem("Driver file " + path + " has no psu_register list");
        return map;
    }
    std::string problem;
    // Entries are keyed by (model, id), and a repeated pair overwrites the earlier driver name.
    for (const auto& entry : *list)
    {
        const auto member = [&](const char* key) -> const nlohmann::json* {
            if (!entry.is_object())
            {
                return nullptr;
            }
            const auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? &*found
                                                              : nullptr;
        };
        const auto* id = member("id");
        const auto* model = member("model");
        const auto* driver = member("driver");
        if (id == nullptr || model == nullptr || driver == nullptr)
        {
            // Only the last malformed entry is reported, once the loop ends.
            problem = "Driver file " + path +
                      " has an entry without id, model or driver text: " +
                      entry.dump();
            continue; // the other entries still count
        }
        map[{model->get<std::string>(), id->get<std::string>()}] =
            driver->get<std::string>();
    }
    reportFileProblem(problem);
    return map;
}

} // namespace

const char* psu_driver_lookup(const char* id, const char* model)
{
    static std::string name;
    const auto map = loadRegistrations();
    // An exact (model, id) entry is tried first, then an entry with an empty model as a catch-all
    // for that id. For example, id "X" with model "Y" falls back to ("", "X"), and with neither
    // present the name is "default".
    auto found = map.find({model, id});
    if (found == map.end())
    {
        found = map.find({"", id});
    }
    // Static storage: the returned pointer is valid only until the next call.
    name = found != map.end() ? found->second : "default";
    return name.c_str();
}

int psu_driver_match(uint32_t bus, uint32_t addr, const psu_driver_t** driver)
{
    *driver = nullptr;
    // Always opened without PEC, since the driver, and with it the PEC choice, is not known yet.
    const tarnel::SmbusFd psu(psu_open(bus, addr, false));
    if (!psu.ok())
    {
        return -1;
    }
    const int fd = psu.fd();
    psu_block_t id;
    psu_block_t model;
    int r = psu_read_block(fd, REG_MFR_ID, &id, PSU_BLOCK_SIZE);
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] %s failed.\n", static_cast<int>(bus), addr,
                   "MFR_ID");
        return r;
    }
    r = psu_read_block(fd, REG_MFR_MODEL, &model, PSU_BLOCK_SIZE);
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] %s failed.\n", static_cast<int>(bus), addr,
                   "REG_MFR_MODEL");
        return r;
    }
    psu_block_trim(&id);
    psu_block_trim(&model);
    // Built from the block length rather than a terminator, after trimming.
    const std::string idText(reinterpret_cast<const char*>(id.data), id.len);
    const std::string modelText(reinterpret_cast<const char*>(model.data),
                                model.len);
    *driver =
        psu_driver_find(psu_driver_lookup(idText.c_str(), modelText.c_str()));
    return 0;
}

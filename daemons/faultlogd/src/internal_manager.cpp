/*
 * Serves Commit on the internal object. onCommit unpacks the D-Bus arguments for Manager::commit,
 * which applies the repeat and deassert rules, makes room under the cap, stores the record, closes
 * the matching asserts on a deassert and sends IdlAsserted through the injected sender. nextId_
 * and records_ cache table state; failed table calls reset them so later commits re-read. A return
 * of 1 means the report was refused and 0 means storing failed. A signal failure surfaces as a
 * D-Bus errno error after the record is already stored.
 */
#include "internal_manager.hpp"

#include "names.hpp"
#include "tarnel/dbus_text.h"
#include "tarnel/idl_db_function.h"
#include "tarnel/log_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace phosphor::idl::internal
{

namespace
{

// Copies `text` into a fixed record field, cut to fit (never inside a
// UTF-8 character).
void fillField(char* field, std::size_t size, const std::string& text)
{
    tarnel_copy_text_field(field, size, text.data(), text.size());
}

// Wall-clock milliseconds since the epoch, so TMS follows any change to the system clock.
uint64_t nowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch())
            .count());
}

int onCommit(sd_bus_message* msg, void* self, sd_bus_error* error)
{
    auto* manager = static_cast<Manager*>(self);
    uint32_t code = 0;
    const char* type = nullptr;
    const char* name = nullptr;
    const char* level = nullptr;
    int deassert = 0;
    int r = sd_bus_message_read(msg, "usssb", &code, &type, &name, &level,
                                &deassert);
    if (r < 0)
    {
        return sd_bus_error_set_errno(error, r);
    }
    // sd-bus hands over ownership of the array and its strings, so each string is freed after
    // being copied. A null array is tolerated by the loop condition.
    char** strv = nullptr;
    r = sd_bus_message_read_strv(msg, &strv);
    if (r < 0)
    {
        return sd_bus_error_set_errno(error, r);
    }
    std::vector<std::string> params;
    for (char** p = strv; p != nullptr && *p != nullptr; ++p)
    {
        params.emplace_back(*p);
        free(*p);
    }
    free(strv);

    try
    {
        // The 0 and 1 results go back as ordinary replies; only SignalError and other exceptions
        // become D-Bus errors.
        uint32_t id =
            manager->commit(code, type, name, level, deassert != 0, params);
        return sd_bus_reply_method_return(msg, "u", id);
    }
    catch (const SignalError& e)
    {
        return sd_bus_error_set_errno(error, e.error);
    }
    catch (const std::exception& e)
    {
        return sd_bus_error_setf(error, SD_BUS_ERROR_FAILED, "Commit: %s",
                                 e.what());
    }
}

// Only privileged callers (root or the daemon's own user) store records;
// sd-bus refuses the others with AccessDenied.
const sd_bus_vtable commitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Commit", "usssbas", "u", onCommit, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

// `this` is the vtable's userdata, so the object must outlive slot_. On a registration failure it
// throws before storing the slot or announcing the object.
Manager::Manager(sd_bus* bus, const char* path, SignalSender sendSignal) :
    bus_(bus), path_(path), sendSignal_(std::move(sendSignal))
{
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus_, &slot, path, internalInterface,
                                     commitVtable, this);
    if (r < 0)
    {
        throw std::runtime_error(std::string("Commit registration: ") +
                                 std::strerror(-r));
    }
    slot_.reset(slot);
    sd_bus_emit_object_added(bus_, path);
}

// The vtable itself is unregistered afterwards, when slot_ is destroyed as a member.
Manager::~Manager()
{
    sd_bus_emit_object_removed(bus_, path_.c_str());
}

bool Manager::restoreNextId()
{
    uint32_t next = 0;
    // On failure nextId_ keeps its previous value, which stays nullopt until a read succeeds.
    if (getIdlNextId(&next) == 0)
    {
        tarnel_print_text(stderr,
                          "Manager::restoreNextId : read max id fail!\n");
        return false;
    }
    nextId_ = next;
    return true;
}

uint32_t Manager::commit(uint32_t code, const std::string& type,
                         const std::string& name, const std::string& level,
                         bool deassert, const std::vector<std::string>& params)
{
    // Texts are cut to their fields first, so that the record and the
    // queries that match it see the same texts.
    idl_record_t rec;
    // Zeroing leaves unused parameter slots and field tails empty.
    std::memset(&rec, 0, sizeof rec);
    fillField(rec.TYPE, sizeof rec.TYPE, type);
    fillField(rec.NAME, sizeof rec.NAME, name);
    fillField(rec.SEV, sizeof rec.SEV, level);

    uint16_t open = 0;
    // open starts at 0 and counts open records of this type, name and code. Records stored as Info
    // are never open, so they never trigger the repeat rule.
    getRepeatIdlSize(rec.TYPE, rec.NAME, code, IDL_WEBRES_OPEN, &open);
    // A refused report returns 1 without touching the table.
    if (!deassert && open != 0)
    {
        tarnel_print_text(
            stderr,
            "Manager::commit,error : repeated alarm reporting, type "
            "= %s, name = %s.\n",
            rec.TYPE, rec.NAME);
        return 1;
    }
    if (deassert && open == 0)
    {
        tarnel_print_text(
            stderr,
            "Manager::commit,error : no assert but report deassert, "
            "type = %s, name = %s.\n",
            rec.TYPE, rec.NAME);
        return 1;
    }

    // With the identifier unknown it retries the read; if that fails, nothing is stored.
    if (!nextId_ && !restoreNextId())
    {
        tarnel_print_text(stderr, "Manager::commit next id unknown!\n");
        return 0;
    }

    // An unreadable table counts as empty, as a failed count always did.
    if (cap_ <= records_.get().value_or(0))
    {
        // Drops the oldest closed record; with none closed it drops
        // nothing, and the file shows no change.
        if (deleteMinIdl() != 0)
        {
            // deleteMinIdl may remove nothing, so an unchanged file counter is accepted. With cap
            // 2000 and 2000 records, one deletion is tried before the insert.
            records_.wrote(-1, true);
        }
        else
        {
            // The cached count is dropped so the next get() counts the table again.
            records_.forget();
        }
    }

    rec.ID = *nextId_;
    rec.TMS = nowMs();
    rec.EVT = code;
    if (level == "Info")
    {
        rec.WEBRES = IDL_WEBRES_INFO;
    }
    else
    {
        rec.WEBRES = deassert ? IDL_WEBRES_DEASSERT : IDL_WEBRES_OPEN;
    }
    // Parameters beyond IDL_PARAM_COUNT are dropped; parameter n goes into the slot at offset
    // n*IDL_TEXT_SIZE.
    for (std::size_t n = 0; n < params.size() && n < IDL_PARAM_COUNT; ++n)
    {
        fillField(rec.DATA + n * IDL_TEXT_SIZE, IDL_TEXT_SIZE, params[n]);
    }

    if (dbInsertIdl(&rec) == 0)
    {
        tarnel_print_text(stderr, "Manager::commit dbInsertIdl fail!\n");
        // The table may have changed under us: read the identifier and
        // the count anew.
        nextId_.reset();
        records_.forget();
        return 0;
    }
    // Stored: this identifier is taken whatever happens next.
    nextId_ = rec.ID + 1;
    // Accepted only if the file counter moved by exactly one since the last read; otherwise the
    // cache is dropped.
    records_.wrote(+1);

    if (deassert)
    {
        // If closing fails, the deassert record stays stored and the caller receives 0.
        if (updateDeassertIdl(rec.TYPE, rec.NAME, code) == 0)
        {
            tarnel_print_text(stderr,
                              "Manager::commit,updateDeassertIdl fail!.\n");
            records_.forget();
            return 0;
        }
        // The update may match no row and leave the file unchanged, hence mayBeUnchanged.
        records_.wrote(0, true);
    }

    // Sent only once all table work has succeeded.
    int r = sendSignal_(rec.ID);
    if (r < 0)
    {
        tarnel_print_text(stderr, "Failed to send IdlAsserted signal : %s.\n",
                          std::strerror(-r));
        throw SignalError{r};
    }
    return rec.ID;
}

} // namespace phosphor::idl::internal

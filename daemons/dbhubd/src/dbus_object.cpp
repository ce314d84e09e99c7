/*
 * Exports the db_operate object on the bus. Each method unpacks its arguments, turns a variant
 * value map into the service's ValueMap and calls the matching DbOperate method inside answer,
 * which turns what that call throws into a D-Bus error. select is registered by signature with a
 * raw method call, so its reply is written from the returned buffer; once the reply is sent, the
 * optional answered callback gets the text's size. Registration is finished before InterfacesAdded
 * is emitted, and the caller owns the returned object.
 */
#include "dbus_object.hpp"

#include "select_reply.hpp"

#include <map>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/Flags.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>
#include <string>
#include <vector>

namespace dbhub
{

namespace
{

constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* limitsExceeded =
    "org.freedesktop.DBus.Error.LimitsExceeded";

using VariantMap = std::map<std::string, sdbus::Variant>;
using Strings = std::vector<std::string>;

// Runs one method; its failures become D-Bus errors (nothing escapes into
// the bus library, which would end the process).
template <class F>
auto answer(F&& method)
{
    try
    {
        return method();
    }
    catch (const sdbus::Error&)
    {
        // An sdbus::Error already carries its own D-Bus name. It is passed on unchanged, ahead of
        // the std::exception handler below, which would rename it Failed.
        throw;
    }
    catch (const ReplyTooLarge& e)
    {
        // Caught before std::exception so that each of these exceptions keeps its own error name
        // rather than the generic Failed.
        throw sdbus::Error(limitsExceeded, e.what());
    }
    catch (const InvalidArgument& e)
    {
        throw sdbus::Error(invalidArgs, e.what());
    }
    catch (const mx::sqlite3pp::database_error& e)
    {
        // A statement that does not prepare, or a failed select step, reaches the caller as
        // InvalidArgs with SQLite's message.
        throw sdbus::Error(invalidArgs, e.what());
    }
    catch (const std::exception& e)
    {
        throw sdbus::Error("org.freedesktop.DBus.Error.Failed", e.what());
    }
}

// The value map of a write: each value an i or an s.
ValueMap toValues(const VariantMap& in)
{
    ValueMap out;
    for (const auto& [name, variant] : in)
    {
        // Only i and s are taken. A value sent as u, x or d is not converted: it throws, naming
        // the type found, for example "of type d, not i or s".
        if (variant.containsValueOfType<int32_t>())
        {
            out.emplace(name, variant.get<int32_t>());
        }
        else if (variant.containsValueOfType<std::string>())
        {
            out.emplace(name, variant.get<std::string>());
        }
        else
        {
            // toValues runs inside answer's lambda, so this becomes an InvalidArgs reply, and the
            // DbOperate method is never called.
            throw InvalidArgument("the value of \"" + name + "\" is of type " +
                                  variant.peekValueType() + ", not i or s");
        }
    }
    return out;
}

// insert and replace: keyword, table and value map.
void registerValueWrite(sdbus::IObject& object, const char* name,
                        DbOperate& operate,
                        int32_t (DbOperate::*method)(const std::string&,
                                                     const std::string&,
                                                     const ValueMap&))
{
    // insert and replace share the same arguments and differ only in the member pointer, which the
    // handler captures by value.
    object.registerMethod(name)
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName", "table", "values")
        .withOutputParamNames("result")
        .implementedAs([&operate, method](const std::string& keyword,
                                          const std::string& table,
                                          const VariantMap& values) {
            return answer([&] {
                return (operate.*method)(keyword, table, toValues(values));
            });
        });
}

} // namespace

std::unique_ptr<sdbus::IObject>
    exportDbOperate(sdbus::IConnection& bus, DbOperate& operate,
                    std::function<void(std::size_t)> answered)
{
    auto object = sdbus::createObject(bus, objectPath);
    // Every method runs the caller's SQL: only root and the daemon's own
    // user may call them (sd-bus answers anyone else AccessDenied).
    sdbus::Flags privileged;
    // The raw registerMethod overload below takes flags, not markAsPrivileged, so privilege is set
    // here.
    privileged.set(sdbus::Flags::PRIVILEGED);
    // select's answer goes from its buffer straight into the reply message
    // (no copy into a std::string on the way).
    object->registerMethod(
        interfaceName, "select", "ssass",
        {"dbName", "table", "columns", "condition"}, "s", {"result"},
        [&operate, answered](sdbus::MethodCall call) {
            std::string keyword;
            std::string table;
            Strings columns;
            std::string condition;
            call >> keyword >> table >> columns >> condition;
            // If answer throws, the handler exits before building a reply or calling answered; the
            // sdbus::Error becomes the caller's error reply.
            auto text = answer([&] {
                return operate.select(keyword, table, columns, condition);
            });
            auto reply = call.createReply();
            reply << text.c_str();
            reply.send();
            // An empty answered is skipped. When set, it learns each select's reply size, counted
            // after the reply is sent.
            if (answered)
            {
                answered(text.size());
            }
        },
        privileged);
    registerValueWrite(*object, "replace", operate, &DbOperate::replace);
    object->registerMethod("delete")
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName", "table", "condition")
        .withOutputParamNames("result")
        .implementedAs([&operate](const std::string& keyword,
                                  const std::string& table,
                                  const std::string& condition) {
            // The bus name delete maps to DbOperate::remove.
            return answer(
                [&] { return operate.remove(keyword, table, condition); });
        });
    registerValueWrite(*object, "insert", operate, &DbOperate::insert);
    object->registerMethod("update")
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName", "table", "condition", "values")
        .withOutputParamNames("result")
        .implementedAs(
            [&operate](const std::string& keyword, const std::string& table,
                       const std::string& condition, const VariantMap& values) {
                return answer([&] {
                    return operate.update(keyword, table, condition,
                                          toValues(values));
                });
            });
    object->registerMethod("persistenceMemDb")
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName")
        .withOutputParamNames("result")
        .implementedAs([&operate](const std::string& keyword) {
            return answer([&] { return operate.persistenceMemDb(keyword); });
        });
    object->registerMethod("createTable")
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName", "table", "columns", "keys")
        .withOutputParamNames("result")
        .implementedAs([&operate](
                           const std::string& keyword, const std::string& table,
                           const Strings& definitions, const Strings& keys) {
            return answer([&] {
                return operate.createTable(keyword, table, definitions, keys);
            });
        });
    object->registerMethod("execSql")
        .onInterface(interfaceName)
        .markAsPrivileged()
        .withInputParamNames("dbName", "sql")
        .withOutputParamNames("result")
        .implementedAs(
            [&operate](const std::string& keyword, const std::string& sql) {
                return answer([&] { return operate.execSql(keyword, sql); });
            });
    object->finishRegistration();
    // Emitted only after finishRegistration, so a client reacting to the signal finds every method
    // already registered.
    object->emitInterfacesAddedSignal({interfaceName});
    return object;
}

} // namespace dbhub

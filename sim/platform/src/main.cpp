// platform-standin: serves the platform's D-Bus services from JSON
// descriptions and records every call it receives.
//
//   platform-standin [--log FILE] [--ready FILE] DESCRIPTION...
//
// DESCRIPTION is a JSON file or a directory of them. --ready names a file
// written (with the served bus names, one a line) once every name is owned.
#include "description.hpp"
#include "record_log.hpp"
#include "service_host.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <signal.h>
#include <vector>

namespace
{

// Writes the served names to a temporary file and then renames it over path, so a reader waiting
// for the file never sees it half written. The inner scope closes the stream so its contents are
// flushed before the rename.
void writeReady(const std::string& path, const standin::ServiceHosts& hosts)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& h : hosts)
        {
            out << h->name() << "\n";
        }
    }
    std::filesystem::rename(tmp, path);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Serves stand-ins for the platform's D-Bus services"};
    std::string logPath;
    std::string readyPath;
    std::vector<std::string> descriptions;
    app.add_option("--log", logPath,
                   "Record log: one JSON line per received call");
    app.add_option("--ready", readyPath,
                   "File written once every bus name is owned");
    app.add_option("descriptions", descriptions,
                   "JSON description files or directories")
        ->required();
    CLI11_PARSE(app, argc, argv);

    standin::Description description;
    try
    {
        description = standin::loadDescriptions(
            standin::readDescriptionFiles(descriptions));
    }
    catch (const std::exception& e)
    {
        std::cerr << "platform-standin: " << e.what() << std::endl;
        return 2;
    }
    // --log takes precedence; the description's recordLog is used only when no --log was given.
    if (logPath.empty())
    {
        logPath = description.recordLog;
    }

    try
    {
        // SIGTERM and SIGINT are blocked before being added to the event loop, since sd-event
        // receives signals through a signalfd and needs them blocked; with no handler given, the
        // loop ends on either signal.
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
        sigprocmask(SIG_BLOCK, &mask, nullptr);

        sd_event* raw = nullptr;
        int r = sd_event_new(&raw);
        if (r < 0)
        {
            throw std::runtime_error("cannot make an event loop: " +
                                     std::string(std::strerror(-r)));
        }
        tarnel::sd::EventPtr event(raw);
        sd_event_add_signal(event.get(), nullptr, SIGTERM, nullptr, nullptr);
        sd_event_add_signal(event.get(), nullptr, SIGINT, nullptr, nullptr);

        standin::RecordLog log(logPath);
        standin::ServiceHosts hosts;
        // Each service is moved into its host, leaving description.services with moved-from
        // entries; every host also gets the shared event loop, the record log and the list of all
        // hosts.
        for (auto& service : description.services)
        {
            hosts.push_back(std::make_unique<standin::ServiceHost>(
                std::move(service), event.get(), log, &hosts));
            std::cout << "platform-standin: serving " << hosts.back()->name()
                      << std::endl;
        }
        if (!readyPath.empty())
        {
            // The ready file is written only after every host has been constructed.
            writeReady(readyPath, hosts);
        }
        r = sd_event_loop(event.get());
        // Hosts are destroyed explicitly here, while the event loop and record log they were given
        // still exist.
        hosts.clear();
        // A failing event loop gives exit code 1; a clean exit after a signal gives 0.
        return r < 0 ? 1 : 0;
    }
    catch (const standin::DescriptionError& e)
    {
        // Description problems found while setting up the hosts exit with 2, the same code as a
        // load failure.
        std::cerr << "platform-standin: " << e.what() << std::endl;
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "platform-standin: " << e.what() << std::endl;
        return 1;
    }
}

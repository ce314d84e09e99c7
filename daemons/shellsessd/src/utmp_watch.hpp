// The watcher thread: blocks on inotify and prints one line per event flag;
// for every event on the watched file itself it calls `changed`, which must
// only hand the work over to the loop (a post).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace shellsess
{

// Runs until an inotify read returns nothing or fails.
void watchFile(const std::string& path, const std::function<void()>& changed,
               uint32_t mask);

} // namespace shellsess

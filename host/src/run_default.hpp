// The shipped start-up of the executable: the GTK backend, the compiled-in context and setupStatusItem.
#pragma once

#include "lib/run.hpp"

namespace redar::host {

// The shipped parts: the GTK backend, the compiled-in context and setupStatusItem.
RunParts defaultParts();

// The process's start-up with the shipped parts; ends the process when the loop ends.
[[noreturn]] void run();

}  // namespace redar::host

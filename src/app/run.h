// The application shell's entry: runs the program until its main window
// closes. Fails only when the configuration store cannot be created.
#pragma once

#include "base/error.h"

namespace app {

base::Error Run();

}  // namespace app

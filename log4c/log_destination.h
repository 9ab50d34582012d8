// Where the lines go when LOG4C_FILE is unset and no log4crc decides (Linux):
// the file the calling thread's send names (the option log_file), or
// nowhere, so that a host which asked for no log gets none on its standard
// error. An empty LOG4C_FILE still means standard error.
#pragma once

#include <string>

namespace logging {

// For the calling thread; empty: nowhere.
void SetThreadFallbackFile(const std::string& path);

}  // namespace logging

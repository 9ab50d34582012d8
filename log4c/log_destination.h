// Where the lines go when LOG4C_FILE is unset and no log4crc decides (Linux):
// the file the calling thread's send names (the option log_file), or
// nowhere, so that a host which asked for no log gets none on its standard
// error. An empty LOG4C_FILE still means standard error.
#pragma once

namespace logging {

// For the calling thread; empty: nowhere. The text is not copied: it must
// stay until the next call.
void SetThreadFallbackFile(const char* path);

}  // namespace logging

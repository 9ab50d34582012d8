// quendo-send's configuration file: "defaults" and "account NAME" sections
// of "key value" lines, one account chosen by --account (else the account
// named "default", else the defaults alone).
#pragma once

#include <string>

#include "tools/send_options.h"

// The file read when --config names none.
std::string DefaultConfigurationPath();

// Fills each setting the command line left unset from the chosen account of
// the configuration file (--config FILE, else the default one when it
// exists). Throws UsageError for a wrong file or account, LocalFileError for
// a file that cannot be read.
void ApplyConfiguration(Options& options);

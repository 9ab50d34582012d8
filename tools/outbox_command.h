// quendo-send outbox list|flush|retry ID|drop ID: the host's view of an
// outbox folder from the command line.
#pragma once

// argv[1] is "outbox". Returns the program's exit status.
int RunOutboxCommand(int argc, char** argv);

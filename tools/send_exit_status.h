// quendo-send's exit statuses, one for each kind of outcome, shared by its
// sub-commands.
#pragma once

// The exit status of each kind of outcome.
enum ExitStatus : int {
    EXIT_SENT = 0,
    EXIT_OTHER_FAILURE = 1,
    EXIT_USAGE = 2,
    EXIT_CANNOT_CONNECT = 3,
    EXIT_TLS = 4,
    EXIT_LOGIN_REFUSED = 5,
    EXIT_RECIPIENT_REFUSED = 6,
    EXIT_MESSAGE_REFUSED = 7,
    EXIT_LOCAL_FILE = 8,
    EXIT_MAYBE_DELIVERED = 9,
    EXIT_CANCELLED = 10,
};

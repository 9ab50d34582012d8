/* quendo: a small mail-sending library.
 *
 * A host hands over its SMTP settings once with QUENDO_DLLInit, then calls
 * QUENDO_DLLSendEmail for every message it wants delivered. Each send opens
 * its own connection to the configured server and closes it before it
 * returns. Texts are zero-terminated 8-bit texts, passed on byte for byte
 * (messages are labelled "gb2312"). Progress and failures are written to the
 * logging library log4c (see LOG4C_FILE).
 *
 * Call the functions from one thread at a time, and QUENDO_DLLInit before
 * the first send and never while a send is running.
 *
 * On Windows the functions use the __stdcall convention and are exported
 * undecorated under these names, with the ordinals 1, 2 and 3. */
#ifndef QUENDO_QUENDO_H
#define QUENDO_QUENDO_H

#include <stdint.h>

#if defined(_WIN32)
#define QUENDO_CALL __stdcall
#if defined(QUENDO_BUILDING)
/* The module-definition file names the exports and their ordinals. */
#define QUENDO_API
#else
#define QUENDO_API __declspec(dllimport)
#endif
#else
#define QUENDO_CALL
#define QUENDO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the settings every later send uses; a second call replaces them all.
 * A text longer than its field is cut (serverHost, userName and password keep
 * at most 51 bytes, senderAddress 99, spareText 263); a null text is stored as
 * empty. loginFlag 1 makes each send log in with AUTH LOGIN; any other value
 * sends without a login. spareText and spareNumber are stored and not used.
 * Opens no connection. Returns 0 (-1 only if memory ran out). Ordinal 1. */
QUENDO_API int32_t QUENDO_CALL QUENDO_DLLInit(const char* spareText, const char* serverHost,
                                              int32_t serverPort, int32_t loginFlag,
                                              const char* userName, const char* password,
                                              const char* senderAddress, int32_t spareNumber);

/* The matching shut-down call. It changes nothing: the settings stay, and
 * later sends work as before. Ordinal 2. */
QUENDO_API void QUENDO_CALL QUENDO_DLLUnInit(void);

/* Composes one plain-text message and delivers it to the configured server.
 * recipients is a list of addresses separated by "," or ";", each a bare
 * address or "Name <address>"; a null text counts as empty. The last two
 * values are accepted and ignored. Returns 0 when the server accepted the
 * message, -1 otherwise (the cause is in the log). Ordinal 3. */
QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSendEmail(const char* recipients, const char* subject,
                                                   const char* content, int32_t reserved1,
                                                   int32_t reserved2);

/* The same three functions as a host that loads the library at run time sees
 * them (dlopen/dlsym, LoadLibrary/GetProcAddress). */
typedef int32_t(QUENDO_CALL* QuendoInitFunction)(const char*, const char*, int32_t, int32_t,
                                                 const char*, const char*, const char*, int32_t);
typedef void(QUENDO_CALL* QuendoUnInitFunction)(void);
typedef int32_t(QUENDO_CALL* QuendoSendEmailFunction)(const char*, const char*, const char*,
                                                      int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif

/* quendo: a small mail-sending library.
 *
 * A host hands over its SMTP settings once with QUENDO_DLLInit, may choose
 * options with QUENDO_DLLSetOption, then calls QUENDO_DLLSendEmail or
 * QUENDO_DLLSendEmailEx for every message it wants delivered. Each send opens
 * its own connection to the configured server and closes it before it
 * returns, unless the option keep_alive keeps it for the next send. Texts
 * are zero-terminated 8-bit texts, passed on byte for byte (messages are
 * labelled "gb2312" unless the option charset says otherwise).
 * Progress and failures are written to the logging library log4c (see
 * LOG4C_FILE); QUENDO_DLLGetLastError tells the calling thread why its last
 * call failed.
 *
 * Sends may run on many threads at once. Each send works with the settings
 * and options as they were when it started: QUENDO_DLLInit and
 * QUENDO_DLLSetOption during a send change only the sends that follow.
 *
 * On Windows the functions use the __stdcall convention and are exported
 * undecorated under these names, each with the ordinal its comment gives. */
#ifndef QUENDO_QUENDO_H
#define QUENDO_QUENDO_H

/* The 32-bit integer of the interface. Compilers that have <stdint.h> (C99,
 * C++11, Visual C++ 2010 on) take int32_t from it; older ones (C89, Visual
 * C++ 6), or a host that defines QUENDO_NO_STDINT_H, get int, which has 32
 * bits on every system quendo is built for. */
#if !defined(QUENDO_NO_STDINT_H) &&                                \
    ((defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || \
     (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(_MSC_VER) && _MSC_VER >= 1600))
#include <stdint.h>
typedef int32_t quendo_int32;
#else
typedef int quendo_int32;
#endif
/* Fails to compile where quendo_int32 does not have 4 bytes. */
typedef char quendo_int32_has_4_bytes[sizeof(quendo_int32) == 4 ? 1 : -1];

/* The byte count and the 64-bit count of the message interface: size_t and
 * a 64-bit unsigned integer (unsigned long long) where the compiler has
 * them, their equivalents on the old compilers without <stddef.h> or long
 * long (the extension keyword and the pragma keep strict old-language modes
 * quiet). */
#if !defined(QUENDO_NO_STDINT_H) &&                                \
    ((defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || \
     (defined(__cplusplus) && __cplusplus >= 201103L) || (defined(_MSC_VER) && _MSC_VER >= 1600))
#include <stddef.h>
typedef size_t quendo_size;
#if defined(_MSC_VER)
typedef uint64_t quendo_uint64; /* unsigned __int64, the compiler's unsigned long long */
#else
typedef unsigned long long quendo_uint64;
#endif
#elif defined(_MSC_VER)
#if defined(__clang__)
#define QUENDO_EXTENSION __extension__
#else
#define QUENDO_EXTENSION
#endif
#if defined(_WIN64)
QUENDO_EXTENSION typedef unsigned __int64 quendo_size;
#else
typedef unsigned int quendo_size;
#endif
QUENDO_EXTENSION typedef unsigned __int64 quendo_uint64;
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
__extension__ typedef __SIZE_TYPE__ quendo_size;
__extension__ typedef unsigned long long quendo_uint64;
#pragma GCC diagnostic pop
#endif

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
 * empty (the options user and password take texts of any length instead).
 * loginFlag 1 makes each send log in (AUTH LOGIN unless the option auth
 * chooses another way); any other value sends without a login. spareText
 * and spareNumber are stored and not used.
 * Opens no connection. Returns 0 (-1 only if memory ran out). Ordinal 1. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLInit(const char* spareText, const char* serverHost,
                                                   quendo_int32 serverPort, quendo_int32 loginFlag,
                                                   const char* userName, const char* password,
                                                   const char* senderAddress,
                                                   quendo_int32 spareNumber);

/* The matching shut-down call. Every option goes back to its default and
 * every kept connection is closed with QUIT; the settings of QUENDO_DLLInit
 * stay, and later sends work with them. Ordinal 2. */
QUENDO_API void QUENDO_CALL QUENDO_DLLUnInit(void);

/* Composes one plain-text message and delivers it to the configured server.
 * recipients is a list of addresses separated by "," or ";", each a bare
 * address or "Name <address>"; a null text counts as empty. The last two
 * values are accepted and ignored. Returns 0 when the server accepted the
 * message, -1 otherwise (the cause is in the log and QUENDO_DLLGetLastError).
 * Ordinal 3. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLSendEmail(const char* recipients, const char* subject,
                                                        const char* content, quendo_int32 reserved1,
                                                        quendo_int32 reserved2);

/* Sets one option for every later send (see the README's table): security,
 * ca_file, verify, auth, user, password, charset, from_name, reply_to, mailer,
 * helo_name, timeout_ms, log_content, log_dialogue, pipelining, keep_alive,
 * keep_alive_idle_ms, log_encoding, log_file (Linux), oauth2_provider,
 * oauth2_tenant, oauth2_token_url, oauth2_client_id, oauth2_client_secret,
 * oauth2_refresh_token, oauth2_scope, oauth2_grant, outbox, outbox_mode,
 * outbox_max_age, outbox_resend_unknown, outbox_keep_days. A null value
 * restores the option's default. Returns 0, or -1 for an unknown name or a
 * value the option does not take (QUENDO_DLLGetLastError then says why).
 * Ordinal 4.
 *
 * With auth xoauth2 or oauthbearer, login flag 1 and oauth2_provider
 * (microsoft or google) or oauth2_token_url set, a send logs in with an
 * access token of its own: cached until a minute before it expires, else
 * fetched from the token endpoint (HTTPS, checked with ca_file and verify,
 * bounded by timeout_ms) with oauth2_refresh_token (oauth2_grant
 * refresh_token, the default) or oauth2_client_secret (client_credentials).
 * A token the mail server refuses is renewed once. The password is not
 * used. A refresh the endpoint refuses fails the send with 20006, an
 * answer without a token with 20007.
 *
 * keep_alive 1 keeps the connection open after a send for the next send
 * with the same server, login and options; a connection is never shared by
 * two sends at once (each thread sending at the same time gets its own).
 * QUENDO_DLLUnInit, other settings or options, and an idle time longer than
 * keep_alive_idle_ms (30000) close it with QUIT, the latter two when the
 * next send starts. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLSetOption(const char* name, const char* value);

/* Composes one message with everything and delivers it. to, cc and bcc are
 * address lists as for QUENDO_DLLSendEmail (bcc never shows in the header);
 * any text may be null or empty. attachments: file paths separated by "|",
 * each sent as application/octet-stream with its file name; a file that
 * cannot be read fails the send before anything is sent. With html the
 * message is multipart/alternative (text + HTML); attachments put
 * multipart/mixed around the body. Returns 0 when the server accepted the
 * message, -1 otherwise. Ordinal 5. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLSendEmailEx(const char* to, const char* cc,
                                                          const char* bcc, const char* subject,
                                                          const char* text, const char* html,
                                                          const char* attachments);

/* The outcome of the calling thread's last call: returns its number (0 after
 * a success; the README lists them) and copies an English sentence into
 * buffer, cut to size - 1 bytes and always zero-terminated (buffer may be
 * null): the step that failed, the cause and the server's reply when there
 * was one, e.g. "login refused by mail.example.com: 535 5.7.8 Authentication
 * credentials invalid". Ordinal 6. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLGetLastError(char* buffer, quendo_int32 size);

/* A field of the calling thread's last send (QUENDO_DLLSendEmail or
 * QUENDO_DLLSendEmailEx), copied into buffer as text, cut to size - 1 bytes
 * and always zero-terminated (buffer may be null). Returns the field's whole
 * length, or -1 for a name it does not know. The fields:
 *   kind     none (sent), connect, tls, login, sender, recipient, data,
 *            message, local_file or usage
 *   number   the number QUENDO_DLLGetLastError returned, in decimal
 *   step     the step of the dialogue that failed (connect, greeting, hello,
 *            starttls, tls_handshake, login, mail, recipient, data, message,
 *            end_of_data), empty when none did
 *   reply    the server's reply to that step, empty when there was none;
 *            after a success the whole final reply
 *   address  the envelope address of the refused sender or recipient
 *   status   sent, partial (some recipients refused), refused (permanent),
 *            temporary (try later), unknown (the end of data went
 *            unanswered: the server may have the message; do not resend
 *            blindly) or cancelled
 *   queue_id the server's id for the message, from its final reply
 *   enhanced_code  the RFC 3463 code of the deciding reply ("5.1.1"), when
 *            the server offers ENHANCEDSTATUSCODES
 *   accepted the accepted envelope recipients, one a line
 *   refused  the refused ones, one a line: address, reply code and text
 *   oauth2_refresh_token  the refresh token the token endpoint rotated to,
 *            which replaces the host's own from now on (to be kept for the
 *            next run); empty when it was not rotated
 *   message_id  the Message-ID of a message the outbox took (see below),
 *            empty for a send made at once; its status is then unknown
 *            until QUENDO_DLLOutboxStatus says more
 * Ordinal 7. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLGetLastResult(const char* what, char* buffer,
                                                            quendo_int32 size);
/* The outbox. With the option outbox set to a folder (and outbox_mode
 * always), QUENDO_DLLSendEmail and QUENDO_DLLSendEmailEx write the message
 * durably into that folder and return 0 as soon as it is on disk; one
 * delivery worker of the process (started at the first such message,
 * stopped by QUENDO_DLLUnInit once the message it delivers is done) sends
 * it, retrying a refusal for the moment (4xx, no connection) after 1, 2, 4
 * ... minutes, at most an hour apart, until outbox_max_age. Several
 * processes may share one folder: each message is delivered by one of them.
 * A host calls QUENDO_DLLUnInit before it unloads the library.
 *
 * The state line of the message with this Message-ID (with or without its
 * angle brackets). Its first word is queued, delivering, delivered, failed
 * or held; then attempts=N and, as they apply, next-try=, at=, queue-id=,
 * why=, reply= (times in UTC). The line is copied into buffer, cut to
 * size - 1 bytes and always zero-terminated (buffer may be null). Returns
 * the line's full length, or -1 when the outbox holds no such message or no
 * outbox is set. Ordinal 19. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLOutboxStatus(const char* messageId, char* buffer,
                                                           quendo_int32 size);
/* Makes every queued message due at once and attempts each, from the calling
 * thread, waiting for those other processes deliver. Returns 0 once none is
 * queued or delivering, -1 when timeoutMs runs out first or when the messages
 * left were refused again during the flush (each keeps its next try and its
 * last reply). A host calls it before it exits. Ordinal 20. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLOutboxFlush(quendo_int32 timeoutMs);
/* Every message of the outbox, one a line: its Message-ID, a blank, its
 * state line (see QUENDO_DLLOutboxStatus). Copied and returned as there;
 * -1 when no outbox is set. Ordinal 21. */
QUENDO_API quendo_int32 QUENDO_CALL QUENDO_DLLOutboxList(char* buffer, quendo_int32 size);

/* ---- The message interface: a message built a call at a time ----------
 * A QUENDO_MESSAGE is an opaque handle. Every text is in the message's
 * charset. Every function but New returns 0 when done and -1 when refused,
 * with the reason in QUENDO_DLLGetLastError; a NULL or freed handle is
 * refused, never followed. */
typedef struct QUENDO_MESSAGE QUENDO_MESSAGE;

/* Called as the message's bytes go out (counted as Save writes them): at
 * the start (sent 0), at most every 64 KiB, and at the end (sent = total).
 * A non-zero return cancels the send before its end of data. */
typedef int(QUENDO_CALL* QuendoProgressCallback)(void* context, quendo_uint64 sent,
                                                 quendo_uint64 total);

/* A new empty message; NULL only when memory runs out. */
QUENDO_API QUENDO_MESSAGE* QUENDO_CALL QUENDO_DLLMessageNew(void);
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageFree(QUENDO_MESSAGE* m);
/* field: to, cc, bcc, from, from_name, reply_to, subject, text, html,
 * charset, priority (high|normal|low), read_receipt_to, list_unsubscribe,
 * in_reply_to, references, message_id (without angle brackets), raw. A NULL
 * value unsets the field.
 * raw is a ready message, header and body, sent and saved as it is (its
 * line ends made CR LF, the last line ended; SMTP's dot transparency is
 * added on the wire as for any message); to, cc, bcc and from then make
 * only the envelope, and Send, Save and Queue refuse it beside any other
 * field, an added header line or an attachment. Queue takes it only with
 * a Message-ID line of its own. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSet(QUENDO_MESSAGE* m, const char* field,
                                                const char* value);
/* A header line of the host's own; names the composer writes are refused. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAddHeader(QUENDO_MESSAGE* m, const char* name,
                                                      const char* value);
/* name defaults to the file's base name, content_type to the type of its
 * extension; a content_id makes the part inline (multipart/related around
 * the HTML, which refers to it as "cid:content_id"). */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAttachFile(QUENDO_MESSAGE* m, const char* path,
                                                       const char* name,
                                                       const char* content_type,
                                                       const char* content_id);
/* As AttachFile, from bytes that are copied at once. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAttachData(QUENDO_MESSAGE* m, const void* bytes,
                                                       quendo_size size, const char* name,
                                                       const char* content_type,
                                                       const char* content_id);
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSetProgress(QUENDO_MESSAGE* m,
                                                        QuendoProgressCallback callback,
                                                        void* context);
/* Sends with the settings and options of QUENDO_DLLInit and
 * QUENDO_DLLSetOption: 0 delivered, 1 delivered to the accepted recipients
 * only (partial_delivery; the refused ones in the result), -1 not
 * delivered. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSend(QUENDO_MESSAGE* m);
/* Writes the message durably into the outbox (the option outbox names the
 * folder) instead of sending it: 0 once it is on disk, its Message-ID then in
 * QUENDO_DLLMessageResult(m, "message_id", ...) and its delivery left to the
 * process's outbox worker (see QUENDO_DLLOutboxStatus); -1 with the reason
 * when it cannot be written (112: the disk is full) or no outbox is set.
 * Ordinal 18. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageQueue(QUENDO_MESSAGE* m);
/* Writes the message as an .eml file, byte for byte what Send transmits
 * before SMTP transparency; the file appears whole or not at all. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSave(QUENDO_MESSAGE* m, const char* path);
/* After a send: the answer for `what` (status, message_id, reply, bytes,
 * queue_id, enhanced_code, accepted, refused; status and the last four as
 * QUENDO_DLLGetLastResult gives them), NUL-terminated and cut to `size`;
 * returns its full length, or -1 for an unknown `what` or no send yet. */
QUENDO_API int QUENDO_CALL QUENDO_DLLMessageResult(QUENDO_MESSAGE* m, const char* what,
                                                   char* buffer, int size);

/* The same functions as a host that loads the library at run time sees them
 * (dlopen/dlsym, LoadLibrary/GetProcAddress). */
typedef quendo_int32(QUENDO_CALL* QuendoInitFunction)(const char*, const char*, quendo_int32,
                                                      quendo_int32, const char*, const char*,
                                                      const char*, quendo_int32);
typedef void(QUENDO_CALL* QuendoUnInitFunction)(void);
typedef quendo_int32(QUENDO_CALL* QuendoSendEmailFunction)(const char*, const char*, const char*,
                                                           quendo_int32, quendo_int32);
typedef quendo_int32(QUENDO_CALL* QuendoSetOptionFunction)(const char*, const char*);
typedef quendo_int32(QUENDO_CALL* QuendoSendEmailExFunction)(const char*, const char*, const char*,
                                                             const char*, const char*, const char*,
                                                             const char*);
typedef quendo_int32(QUENDO_CALL* QuendoGetLastErrorFunction)(char*, quendo_int32);
typedef quendo_int32(QUENDO_CALL* QuendoGetLastResultFunction)(const char*, char*, quendo_int32);
typedef QUENDO_MESSAGE*(QUENDO_CALL* QuendoMessageNewFunction)(void);
typedef int(QUENDO_CALL* QuendoMessageFreeFunction)(QUENDO_MESSAGE*);
typedef int(QUENDO_CALL* QuendoMessageSetFunction)(QUENDO_MESSAGE*, const char*, const char*);
typedef int(QUENDO_CALL* QuendoMessageAddHeaderFunction)(QUENDO_MESSAGE*, const char*,
                                                         const char*);
typedef int(QUENDO_CALL* QuendoMessageAttachFileFunction)(QUENDO_MESSAGE*, const char*,
                                                          const char*, const char*, const char*);
typedef int(QUENDO_CALL* QuendoMessageAttachDataFunction)(QUENDO_MESSAGE*, const void*, quendo_size,
                                                          const char*, const char*, const char*);
typedef int(QUENDO_CALL* QuendoMessageSetProgressFunction)(QUENDO_MESSAGE*,
                                                           QuendoProgressCallback, void*);
typedef int(QUENDO_CALL* QuendoMessageSendFunction)(QUENDO_MESSAGE*);
typedef int(QUENDO_CALL* QuendoMessageQueueFunction)(QUENDO_MESSAGE*);
typedef int(QUENDO_CALL* QuendoMessageSaveFunction)(QUENDO_MESSAGE*, const char*);
typedef int(QUENDO_CALL* QuendoMessageResultFunction)(QUENDO_MESSAGE*, const char*, char*, int);
typedef quendo_int32(QUENDO_CALL* QuendoOutboxStatusFunction)(const char*, char*, quendo_int32);
typedef quendo_int32(QUENDO_CALL* QuendoOutboxFlushFunction)(quendo_int32);
typedef quendo_int32(QUENDO_CALL* QuendoOutboxListFunction)(char*, quendo_int32);

#ifdef __cplusplus
}
#endif

#endif

// What a server says inside a reply's text beyond its code: the enhanced
// status code (RFC 3463) and the queue id of a message it took.
#pragma once

#include <string>
#include <string_view>

// The enhanced status code ("5.1.1") at the start of a reply line's text,
// behind the code and its separator; empty when the line carries none, or
// one whose class is not the reply code's first digit (RFC 2034 requires
// them to agree). Read only when the server offers ENHANCEDSTATUSCODES:
// elsewhere "2.0" may be any text.
std::string EnhancedStatusCode(std::string_view replyLine);

// The id under which the server queued a message, from the text of its
// final 250 (lines separated by CR LF): "queued as ID" (also "Ok: queued
// as"), "id=ID", a bracketed "<ID>" (the message id some servers queue
// under, brackets kept), or the word before "Message accepted for
// delivery". Empty when the text names none (a bare "250 OK") or only
// something that is not a plain token (control or non-ASCII bytes, or
// longer than maxQueueIdLength), which no host could use safely.
std::string QueueIdOf(std::string_view finalReply);

inline constexpr std::size_t maxQueueIdLength = 128;

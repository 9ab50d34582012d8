// Helpers of the fault-injection and hostile-input tests: the wire texts a
// send is expected to write, and checks on the transcript a scripted server
// took in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faults {

std::string Base64Of(const std::string& bytes);

// A transcript cut at the DATA command and at the first end-of-data line.
struct WireParts {
    std::string commands;  // everything before "DATA\r\n" (or all of it)
    bool sentData = false;
    std::string message;  // between "DATA\r\n" and "\r\n.\r\n"
    bool endedData = false;
    std::string afterData;  // what followed the end-of-data line
};
WireParts SplitTranscript(const std::string& transcript);

// The command lines, each without its CR LF; a trailing piece without one is
// kept as a line of its own.
std::vector<std::string> CommandLines(const std::string& commands);

// Every CR is followed by LF and every LF follows a CR.
bool OnlyWholeLineEnds(const std::string& text);

// The names of the header fields of a message (up to its empty line); a
// folded field counts once. An entry "?" stands for a header line without a
// name, "<no end>" for a header that never ends.
std::vector<std::string> HeaderLineNames(const std::string& message);

// The header fields a plain send writes, in order, for a sender that is set
// or not.
std::vector<std::string> PlainSendHeaderNames(bool hasSender);

// Whether no line of `text` (ended by CR LF) is longer than `limit` octets.
bool LinesWithin(const std::string& text, std::size_t limit);

}  // namespace faults

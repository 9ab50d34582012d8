// A server's reply as a value: what the reader made of it and its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SmtpReply {
    enum class Outcome {
        Matched,    // whole, well formed, with the code awaited
        OtherCode,  // whole and well formed, with another code
        Malformed,  // whole, but its lines do not agree or carry no code
        NotRead,    // not whole: a time-out, a closed or failed connection
    };
    Outcome outcome = Outcome::NotRead;
    // The code of a well-formed reply; 0 otherwise.
    std::int32_t code = 0;
    // As GetLastReply gives it: the whole reply without the line end behind
    // its last line; only that last line for another code; what came in of
    // a reply not read whole. An enhanced status code, when one is needed,
    // is read from here.
    std::string text;

    bool Matched() const { return outcome == Outcome::Matched; }
    // The text's lines, without their line ends.
    std::vector<std::string_view> Lines() const;
};

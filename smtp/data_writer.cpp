#include "smtp/data_writer.h"

bool DataWriter::Write(const char* data, std::size_t length) {
    if (failed_) return false;
    const std::string_view piece(data, length);
    stuffed_.clear();
    std::size_t copiedUpTo = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '.' && atLineStart_) {
            stuffed_.append(piece.substr(copiedUpTo, i - copiedUpTo));
            stuffed_.push_back('.');
            copiedUpTo = i;
        }
        atLineStart_ = c == '\n';
        endsWithLineEnd_ = c == '\n' && previousWasCr_;
        previousWasCr_ = c == '\r';
    }
    taken_ += length;
    // A piece without a dot to double leaves as it came, without a copy.
    if (stuffed_.empty()) {
        failed_ = !send_(data, length);
    } else {
        stuffed_.append(piece.substr(copiedUpTo));
        failed_ = !send_(stuffed_.data(), stuffed_.size());
    }
    if (!failed_) ++sends_;
    return !failed_;
}

std::string_view DataWriter::EndOfDataLine() const {
    return endsWithLineEnd_ ? ".\r\n" : "\r\n.\r\n";
}

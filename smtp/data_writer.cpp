#include "smtp/data_writer.h"

// The piece with its leading dots doubled; a piece without one to double is
// given back as it came, without a copy.
std::string_view DataWriter::Stuffed(std::string_view piece) {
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
    if (stuffed_.empty()) return piece;
    stuffed_.append(piece.substr(copiedUpTo));
    return stuffed_;
}

bool DataWriter::SendNow(std::string_view bytes) {
    failed_ = !send_(bytes.data(), bytes.size());
    if (!failed_) ++sends_;
    return !failed_;
}

bool DataWriter::Write(const char* data, std::size_t length) {
    if (failed_) return false;
    taken_ += length;
    const std::string_view piece = Stuffed(std::string_view(data, length));
    onWire_ += piece.size();
    if (gathered_.size() + piece.size() < gatherBytes_) {
        gathered_.append(piece);
        return true;
    }
    failedInText_ = !SendWithGathered(piece);
    return !failedInText_;
}

// What waits goes first; then the piece, at once when it is large, else it
// waits in turn.
bool DataWriter::SendWithGathered(std::string_view piece) {
    if (!gathered_.empty()) {
        if (!SendNow(gathered_)) return false;
        gathered_.clear();
    }
    if (piece.size() >= gatherBytes_) return SendNow(piece);
    gathered_.append(piece);
    return true;
}

bool DataWriter::Finish() {
    if (failed_) return false;
    const bool textWaits = !gathered_.empty();
    gathered_.append(EndOfDataLine());
    const bool sent = SendNow(gathered_);
    failedInText_ = !sent && textWaits;
    gathered_.clear();
    return sent;
}

std::string_view DataWriter::EndOfDataLine() const {
    return endsWithLineEnd_ ? ".\r\n" : "\r\n.\r\n";
}

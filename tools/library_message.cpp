/*
 * Owns one message handle of the loaded library, from creation in the constructor to release in
 * the destructor, and passes it to the functions in the loader's table. While the message is being
 * filled, a refusal becomes a UsageError naming the flag; sending, queueing and saving return the
 * library's answer instead. The loader is held by reference, so it must outlive the message and
 * keep its library loaded.
 */
#include "tools/library_message.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

#include "platform/platform.h"
#include "tools/send_errors.h"

// The members are initialised in the order of their declaration, so `call_` is bound before
// `create` is called through it.
LibraryMessage::LibraryMessage(const LibraryLoader& library)
    : library_(library), call_(library.Message()), handle_(call_.create()) {
    if (!handle_) throw std::bad_alloc();
}

LibraryMessage::~LibraryMessage() {
    call_.free(handle_);
}

void LibraryMessage::Refused(int answer, const std::string& flag) const {
    if (answer == 0) return;
    char reason[1024] = "";
    // The reason is the library's last error, so it is read before another library call can
    // replace it.
    library_.GetLastError()(reason, sizeof reason);
    throw UsageError{flag + ": " + reason};
}

void LibraryMessage::Set(const char* field, const std::string& value, const std::string& flag) {
    // An empty value counts as not given and is not handed over.
    if (value.empty()) return;
    Refused(call_.set(handle_, field, value.c_str()), flag);
}

void LibraryMessage::Fill(const PreparedMessage& message) {
    Set("to", message.to, "--to");
    Set("cc", message.cc, "--cc");
    Set("bcc", message.bcc, "--bcc");
    if (message.raw) {
        // Bypasses Set, so even an empty raw message reaches the library. The return below leaves
        // a raw message with its envelope fields alone.
        Refused(call_.set(handle_, "raw", message.raw->c_str()), "--raw");
        return;
    }
    Set("subject", message.subject, "--subject");
    Set("text", message.body, "--body");
    Set("html", message.html, "--html-file");
    Set("priority", message.priority, "--priority");
    Set("read_receipt_to", message.readReceipt, "--read-receipt");
    for (const auto& [name, value] : message.headers) {
        Refused(call_.addHeader(handle_, name.c_str(), value.c_str()), "--header " + name);
    }
    for (const std::string& path : message.attachments) {
        Refused(call_.attachFile(handle_, path.c_str(), nullptr, nullptr, nullptr),
                "--attach " + path);
    }
    for (const InlinePart& part : message.inlines) {
        Refused(
            call_.attachFile(handle_, part.path.c_str(), nullptr, nullptr, part.contentId.c_str()),
            "--inline " + part.path);
    }
}

void LibraryMessage::WatchProgress(QuendoProgressCallback callback, void* context) {
    call_.setProgress(handle_, callback, context);
}

int LibraryMessage::Send() {
    return call_.send(handle_);
}

int LibraryMessage::Queue() {
    return call_.queue(handle_);
}

int LibraryMessage::Save(const std::string& path) {
    return call_.save(handle_, path.c_str());
}

bool LibraryMessage::ReadWhole(std::string& bytes) {
    // Save writes to a path, so the bytes take a detour through a temporary file; the UUID keeps
    // programs running at once apart.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quendo-send-" + platform::CreateUuidText() + ".eml");
    if (Save(path.string()) != 0) return false;
    {
        // The inner scope closes the stream before the removal, since Windows does not delete a
        // file that is open this way.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return true;
}

std::string LibraryMessage::Result(const char* what) const {
    // The first call, without a buffer, asks for the length. A result of 4 characters then gets 5
    // bytes, for the terminator, and is cut back to 4.
    const int length = call_.result(handle_, what, nullptr, 0);
    if (length <= 0) return "";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    call_.result(handle_, what, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool LibraryMessage::HasResult() const {
    // A result of length 0 counts as present here, while Result gives "" for both an empty and an
    // absent one.
    return call_.result(handle_, "status", nullptr, 0) >= 0;
}

// End to end, against one fast local sink server (127.0.0.1, in this
// process): sequential sends through the host's QUENDO_DLLSendEmail (a new
// connection per message, HELO, one recipient, a 1 KiB body) beside libcurl
// sending the same message the same way; and one message with a 20 MiB
// attachment built through the message and session classes, beside libcurl
// sending the same MIME bytes, with the peak resident memory each needs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "include/quendo.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

// ---- The sink: answers every command at once and throws the message away ----

class SinkServer {
  public:
    SinkServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(listener_, 64);
        socklen_t size = sizeof local;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SinkServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }

  private:
    void Serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Converse(client);
            ::close(client);
        }
    }

    static bool Reply(int client, const char* text) {
        const std::size_t length = std::strlen(text);
        return ::send(client, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }

    // One session. EHLO is refused so that every client greets with HELO.
    static void Converse(int client) {
        std::string pending;
        char chunk[1 << 16];
        bool inData = false;
        if (!Reply(client, "220 sink ready\r\n")) return;
        for (;;) {
            const std::string ending = inData ? "\r\n.\r\n" : "\r\n";
            const std::size_t end = inData ? FindEndOfData(pending) : pending.find(ending);
            if (end == std::string::npos) {
                const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                pending.append(chunk, static_cast<std::size_t>(got));
                if (inData && pending.size() > 8) pending.erase(0, pending.size() - 8);
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + ending.size());
            if (inData) {
                inData = false;
                if (!Reply(client, "250 queued\r\n")) return;
            } else if (line.rfind("EHLO", 0) == 0) {
                if (!Reply(client, "502 use HELO\r\n")) return;
            } else if (line.rfind("DATA", 0) == 0) {
                inData = true;
                if (!Reply(client, "354 go ahead\r\n")) return;
            } else if (line.rfind("QUIT", 0) == 0) {
                Reply(client, "221 bye\r\n");
                return;
            } else if (!Reply(client, "250 ok\r\n")) {
                return;
            }
        }
    }

    // The message text itself is dropped as it comes; only its last bytes
    // are kept to find the end-of-data line.
    static std::size_t FindEndOfData(const std::string& pending) {
        return pending.find("\r\n.\r\n");
    }

    int listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

SinkServer& Sink() {
    static SinkServer sink;
    return sink;
}

// ---- libcurl ---------------------------------------------------------------

struct Upload {
    const char* data;
    std::size_t left;
    std::FILE* file = nullptr;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* context) {
    auto* upload = static_cast<Upload*>(context);
    if (upload->file) return std::fread(buffer, 1, size * count, upload->file);
    const std::size_t taken = std::min(size * count, upload->left);
    std::memcpy(buffer, upload->data, taken);
    upload->data += taken;
    upload->left -= taken;
    return taken;
}

// One message, one connection: curl greets (with HELO, after the sink
// refuses EHLO), sends MAIL, RCPT, DATA and the text, and QUITs.
bool CurlSend(CURL* curl, std::uint16_t port, Upload& upload) {
    const std::string url = "smtp://127.0.0.1:" + std::to_string(port) + "/bench.local";
    curl_slist* recipients = curl_slist_append(nullptr, "<a@quendo.test>");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<sender@quendo.test>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    return result == CURLE_OK;
}

// ---- The 1 KiB message -------------------------------------------------------

std::string KibibyteBody() {
    std::string body;
    while (body.size() < 1024) body += "The quick brown fox jumps over the lazy dog. 0123456789\n";
    body.resize(1024);
    return body;
}

// What the library puts on the wire for the same send, for libcurl to send.
std::string KibibyteMessage() {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.AddRecipientList("a@quendo.test", Recipient_To);
    message.subject = "Benchmark";
    message.SetPlainBody(KibibyteBody());
    message.from = CMailAddress("Veltrano", "sender@quendo.test");
    message.replyTo = message.from;
    return message.ComposeHeader() + "\r\n" + message.EncodePlainBody();
}

void SendQuendo(benchmark::State& state) {
    setenv("LOG4C_FILE", "/dev/null", 1);
    QUENDO_DLLInit("", "127.0.0.1", Sink().Port(), 0, "", "", "sender@quendo.test", 0);
    const std::string body = KibibyteBody();
    for (auto _ : state) {
        if (QUENDO_DLLSendEmail("a@quendo.test", "Benchmark", body.c_str(), 0, 0) != 0) {
            return state.SkipWithError("the send failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void SendCurl(benchmark::State& state) {
    const std::string message = KibibyteMessage();
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        Upload upload{message.data(), message.size()};
        if (!CurlSend(curl, Sink().Port(), upload)) return state.SkipWithError("the send failed");
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}

// ---- The 20 MiB attachment -------------------------------------------------------

constexpr std::size_t ATTACHMENT_SIZE = 20 << 20;

// The attachment and the message that carries it, as scratch files made on
// first use.
const std::string attachmentName = (std::filesystem::temp_directory_path() /
                                    ("quendo-send-bench-" + std::to_string(::getpid()) + ".bin"))
                                       .string();
const std::string attachmentMessageName = attachmentName + ".eml";

// Removes the scratch files when the run ends (before their names go).
struct ScratchFilesRemoval {
    ~ScratchFilesRemoval() {
        std::remove(attachmentName.c_str());
        std::remove(attachmentMessageName.c_str());
    }
} scratchFilesRemoval;

const std::string& AttachmentPath() {
    static const bool written = [] {
        std::vector<char> bytes(ATTACHMENT_SIZE);
        std::mt19937 random(7);
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(attachmentName, std::ios::binary).write(bytes.data(), bytes.size());
        return true;
    }();
    (void)written;
    return attachmentName;
}

void ShapeAttachmentMessage(CMailMessage& message) {
    message.EnableMime(1);
    message.SetCharset("gb2312");
    message.from = CMailAddress("Veltrano", "sender@quendo.test");
    message.AddRecipientList("a@quendo.test", Recipient_To);
    message.subject = "Attachment";
    message.SetPlainBody("The file is attached.");
    CMailBodyPart attachment;
    attachment.fileName = AttachmentPath();
    attachment.attachmentTitle = "data.bin";
    attachment.contentType = "application/octet-stream";
    message.rootPart.AddChild(attachment);
}

// Renders one piece of the body, as the mail transaction does.
void AppendRendered(const CMailBodyPart& part, int (CMailBodyPart::*render)(char**, int*) const,
                    std::string& out) {
    char* buffer = nullptr;
    int length = 0;
    if ((part.*render)(&buffer, &length) && buffer) out.append(buffer, length);
    delete[] buffer;
}

void AppendPart(const CMailBodyPart& part, bool isRoot, std::string& out) {
    if (!isRoot) AppendRendered(part, &CMailBodyPart::RenderPartHeader, out);
    AppendRendered(part, &CMailBodyPart::RenderPartBody, out);
    for (const auto& child : part.children) AppendPart(*child, false, out);
    if (!part.children.empty()) AppendRendered(part, &CMailBodyPart::RenderPartTrailer, out);
}

// The same message's bytes in a file, for libcurl to stream from.
const std::string& AttachmentMessagePath() {
    static const bool written = [] {
        CMailMessage message;
        ShapeAttachmentMessage(message);
        std::string bytes = message.ComposeHeader();
        AppendPart(message.rootPart, true, bytes);
        std::ofstream(attachmentMessageName, std::ios::binary).write(bytes.data(), bytes.size());
        return true;
    }();
    (void)written;
    return attachmentMessageName;
}

// The process's resident memory now, and its peak since the last reset, KiB.
long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `send` once per iteration and reports the most its memory peak rose
// above the resident size it started from.
template <typename Send>
void MeasureAttachmentSend(benchmark::State& state, Send send) {
    long largestRise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeakMemory();
        const long before = StatusKib("VmRSS:");
        state.ResumeTiming();
        if (!send()) return state.SkipWithError("the send failed");
        state.PauseTiming();
        largestRise = std::max(largestRise, StatusKib("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = static_cast<double>(largestRise) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ATTACHMENT_SIZE));
}

void AttachmentQuendo(benchmark::State& state) {
    setenv("LOG4C_FILE", "/dev/null", 1);
    AttachmentPath();
    MeasureAttachmentSend(state, [] {
        CMailMessage message;
        ShapeAttachmentMessage(message);
        CSmtpSession session;
        return session.OpenSession("127.0.0.1", Auth_None, "", "", Sink().Port(), "") &&
               session.TransmitMessage(message);
    });
}

void AttachmentCurl(benchmark::State& state) {
    const std::string& path = AttachmentMessagePath();
    CURL* curl = curl_easy_init();
    MeasureAttachmentSend(state, [&] {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
        Upload upload{nullptr, 0, file.get()};
        return file && CurlSend(curl, Sink().Port(), upload);
    });
    curl_easy_cleanup(curl);
}

[[maybe_unused]] const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

}  // namespace

BENCHMARK(SendQuendo)->Name("Send/quendo/1KiB")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SendCurl)->Name("Send/libcurl/1KiB")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(AttachmentQuendo)
    ->Name("Attachment/quendo/20MiB")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentCurl)
    ->Name("Attachment/libcurl/20MiB")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

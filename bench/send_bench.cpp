// End to end against Postfix's smtp-sink on 127.0.0.1 (started by this
// program, in a process of its own), each case beside its reference in the
// same interleaved run:
// - Send: one message (one recipient, a 1 KiB body) per connection, through
//   the host's QUENDO_DLLSendEmail with the default options, beside libcurl
//   doing the same and beside a bare-socket client that speaks the same
//   dialogue with no library at all (the floor of what a send can cost);
//   SendPipelined: the same with pipelining=auto;
// - Batch: 1,000 such messages over one connection (keep_alive=1,
//   pipelining=auto), beside libcurl reusing its connection and Python's
//   smtplib over one SMTP object;
// - Attachment: one message with a 20 MiB or 200 MiB attachment through the
//   message and session classes, beside libcurl sending the same MIME bytes
//   from a file, with the peak rise of resident memory each needs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "export/mail_message_source.h"
#include "bench/smtp_sink.h"
#include "include/quendo.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

using benchsupport::SinkPort;

// ---- Scratch files ---------------------------------------------------------------

std::string ScratchPath(const std::string& tag) {
    return (std::filesystem::temp_directory_path() /
            ("quendo-send-bench-" + std::to_string(::getpid()) + "-" + tag))
        .string();
}

// Every scratch file made, removed when the run ends.
std::vector<std::string>& ScratchFiles() {
    static struct Files {
        std::vector<std::string> paths;
        ~Files() {
            for (const auto& path : paths) std::remove(path.c_str());
        }
    } files;
    return files.paths;
}

std::string WriteScratch(const std::string& tag, const std::string& bytes) {
    const std::string path = ScratchPath(tag);
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
    ScratchFiles().push_back(path);
    return path;
}

// ---- libcurl ---------------------------------------------------------------------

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

// One message: with `fresh` on a connection of its own that curl QUITs
// after it, else on the easy handle's kept connection (opened by the first).
bool CurlSend(CURL* curl, Upload& upload, bool fresh) {
    const std::string url = "smtp://127.0.0.1:" + std::to_string(SinkPort()) + "/bench.local";
    curl_slist* recipients = curl_slist_append(nullptr, "<a@quendo.test>");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<sender@quendo.test>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    return result == CURLE_OK;
}

[[maybe_unused]] const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// ---- A bare-socket client ------------------------------------------------------------

// Reads until a whole reply (a line whose code is followed by a space) has
// come; the sink answers each command with one line.
bool AwaitBareReply(int socket, char expectedFirstDigit) {
    std::string reply;
    char buffer[512];
    for (;;) {
        if (reply.size() >= 6 && reply.compare(reply.size() - 2, 2, "\r\n") == 0) {
            const std::size_t previousEnd = reply.rfind("\r\n", reply.size() - 3);
            const std::size_t last = previousEnd == std::string::npos ? 0 : previousEnd + 2;
            if (reply[last + 3] == ' ') return reply[last] == expectedFirstDigit;
        }
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

bool BareCommand(int socket, const std::string& line, char expectedFirstDigit) {
    return ::send(socket, line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size()) &&
           AwaitBareReply(socket, expectedFirstDigit);
}

// The dialogue the library's default send speaks, one command at a time.
bool BareSend(const std::string& message) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(SinkPort());
    const bool sent =
        ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
        AwaitBareReply(socket, '2') && BareCommand(socket, "HELO bench.local\r\n", '2') &&
        BareCommand(socket, "MAIL FROM:<sender@quendo.test>\r\n", '2') &&
        BareCommand(socket, "RCPT TO:<a@quendo.test>\r\n", '2') &&
        BareCommand(socket, "DATA\r\n", '3') && BareCommand(socket, message + "\r\n.\r\n", '2') &&
        BareCommand(socket, "QUIT\r\n", '2');
    ::close(socket);
    return sent;
}

// ---- The 1 KiB message -------------------------------------------------------------

std::string KibibyteBody() {
    std::string body;
    while (body.size() < 1024) body += "The quick brown fox jumps over the lazy dog. 0123456789\n";
    body.resize(1024);
    return body;
}

// What the library puts on the wire for the same send, for the others to send.
const std::string& KibibyteMessage() {
    static const std::string text = [] {
        CMailMessage message;
        message.SetCharset("gb2312");
        message.AddRecipientList("a@quendo.test", Recipient_To);
        message.subject = "Benchmark";
        message.SetPlainBody(KibibyteBody());
        message.from = CMailAddress("Veltrano", "sender@quendo.test");
        message.replyTo = message.from;
        return message.ComposeHeader() + "\r\n" + message.EncodePlainBody();
    }();
    return text;
}

// ---- quendo through the host's calls ---------------------------------------------------

// The settings, and the options beyond the defaults (name, value pairs). The
// log as a host gets it by default: with no LOG4C_FILE and no log4crc, no
// log at all on Linux.
void InitQuendo(std::initializer_list<std::pair<const char*, const char*>> options = {}) {
    unsetenv("LOG4C_FILE");
    QUENDO_DLLUnInit();
    QUENDO_DLLInit("", "127.0.0.1", SinkPort(), 0, "", "", "sender@quendo.test", 0);
    for (const auto& [name, value] : options) QUENDO_DLLSetOption(name, value);
}

bool QuendoSend(const std::string& body) {
    return QUENDO_DLLSendEmail("a@quendo.test", "Benchmark", body.c_str(), 0, 0) == 0;
}

// ---- Send: a connection per message -------------------------------------------------------

constexpr int sendRounds = 9;
constexpr int sendsPerRound = 400;

void SendQuendo(benchmark::State& state) {
    InitQuendo();
    const std::string body = KibibyteBody();
    for (auto _ : state) {
        if (!QuendoSend(body)) return state.SkipWithError("the send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Pipelining as the only change: beside libcurl sending the same way as in
// Send (it does not pipeline).
void SendPipelinedQuendo(benchmark::State& state) {
    InitQuendo({{"pipelining", "auto"}});
    const std::string body = KibibyteBody();
    for (auto _ : state) {
        if (!QuendoSend(body)) return state.SkipWithError("the send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void SendBare(benchmark::State& state) {
    const std::string& message = KibibyteMessage();
    for (auto _ : state) {
        if (!BareSend(message)) return state.SkipWithError("the send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void SendCurl(benchmark::State& state) {
    const std::string& message = KibibyteMessage();
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        Upload upload{message.data(), message.size()};
        if (!CurlSend(curl, upload, true)) return state.SkipWithError("the send failed");
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}

// ---- Batch: 1,000 messages over one connection ------------------------------------------------

constexpr int batchRounds = 9;
constexpr int batchSize = 1000;

void BatchQuendo(benchmark::State& state) {
    InitQuendo({{"keep_alive", "1"}, {"pipelining", "auto"}});
    const std::string body = KibibyteBody();
    for (auto _ : state) {
        for (int sent = 0; sent < batchSize; ++sent) {
            if (!QuendoSend(body)) return state.SkipWithError("the send failed");
        }
        // Closes the kept connection with QUIT.
        QUENDO_DLLUnInit();
        InitQuendo({{"keep_alive", "1"}, {"pipelining", "auto"}});
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

void BatchCurl(benchmark::State& state) {
    const std::string& message = KibibyteMessage();
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        for (int sent = 0; sent < batchSize; ++sent) {
            Upload upload{message.data(), message.size()};
            if (!CurlSend(curl, upload, false)) return state.SkipWithError("the send failed");
        }
        curl_easy_cleanup(curl);
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

// The script times itself, leaving out the interpreter's start-up.
void BatchSmtplib(benchmark::State& state) {
    static const std::string messagePath = WriteScratch("batch.eml", KibibyteMessage());
    const std::string command = std::string("/usr/bin/python3 ") + QUENDO_BENCH_SOURCE_DIR +
                                "/smtplib_batch.py " + std::to_string(SinkPort()) + " " +
                                std::to_string(batchSize) + " " + messagePath;
    for (auto _ : state) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> script(::popen(command.c_str(), "r"),
                                                               &::pclose);
        double seconds = 0;
        if (!script || std::fscanf(script.get(), "%lf", &seconds) != 1) {
            return state.SkipWithError("the smtplib script failed");
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

// ---- Attachment: 20 MiB and 200 MiB -------------------------------------------------------------

constexpr int attachmentRounds = 7;
constexpr std::size_t MiB = 1 << 20;

// Noise that Base64 cannot shorten, made fast enough for 200 MiB.
std::string NoiseBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (std::size_t at = 0; at + 8 <= count; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[at], &state, 8);
    }
    return bytes;
}

void ShapeAttachmentMessage(CMailMessage& message, const std::string& attachmentPath) {
    message.EnableMime(1);
    message.SetCharset("gb2312");
    message.from = CMailAddress("Veltrano", "sender@quendo.test");
    message.AddRecipientList("a@quendo.test", Recipient_To);
    message.subject = "Attachment";
    message.SetPlainBody("The file is attached.");
    CMailBodyPart attachment;
    attachment.fileName = attachmentPath;
    attachment.attachmentTitle = "data.bin";
    attachment.contentType = "application/octet-stream";
    message.rootPart.AddChild(attachment);
}

// Writes the pieces the transaction would send, in its order.
void WritePiece(const CMailBodyPart& part, int (CMailBodyPart::*render)(char**, int*) const,
                std::ofstream& out) {
    char* buffer = nullptr;
    int length = 0;
    if ((part.*render)(&buffer, &length) && buffer) out.write(buffer, length);
    delete[] buffer;
}

void WritePart(const CMailBodyPart& part, bool isRoot, std::ofstream& out) {
    if (!isRoot) WritePiece(part, &CMailBodyPart::RenderPartHeader, out);
    part.StreamPartBody([&out](const char* piece, std::size_t length) {
        out.write(piece, static_cast<std::streamsize>(length));
        return true;
    });
    for (const auto& child : part.children) WritePart(*child, false, out);
    if (!part.children.empty()) WritePiece(part, &CMailBodyPart::RenderPartTrailer, out);
}

// The attachment of `size` bytes and the whole message that carries it, for
// libcurl to send from the file.
struct AttachmentFiles {
    std::string attachment;
    std::string message;
};

const AttachmentFiles& FilesOf(std::size_t size) {
    static std::vector<std::pair<std::size_t, AttachmentFiles>> made;
    for (const auto& [madeSize, files] : made) {
        if (madeSize == size) return files;
    }
    const std::string tag = std::to_string(size / MiB) + "MiB";
    AttachmentFiles files{WriteScratch(tag + ".bin", NoiseBytes(size)), ScratchPath(tag + ".eml")};
    CMailMessage message;
    ShapeAttachmentMessage(message, files.attachment);
    std::ofstream out(files.message, std::ios::binary);
    out << message.ComposeHeader();
    WritePart(message.rootPart, true, out);
    ScratchFiles().push_back(files.message);
    return made.emplace_back(size, files).second;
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
void MeasureAttachmentSend(benchmark::State& state, std::size_t size, Send send) {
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void AttachmentQuendo(benchmark::State& state) {
    setenv("LOG4C_FILE", "/dev/null", 1);
    const auto size = static_cast<std::size_t>(state.range(0)) * MiB;
    const std::string& path = FilesOf(size).attachment;
    MeasureAttachmentSend(state, size, [&] {
        CMailMessage message;
        ShapeAttachmentMessage(message, path);
        CSmtpSession session;
        return session.OpenSession("127.0.0.1", Auth_None, "", "", SinkPort(), "") &&
               session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message));
    });
}

void AttachmentCurl(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * MiB;
    const std::string& path = FilesOf(size).message;
    CURL* curl = curl_easy_init();
    MeasureAttachmentSend(state, size, [&] {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
        Upload upload{nullptr, 0, file.get()};
        return file && CurlSend(curl, upload, true);
    });
    curl_easy_cleanup(curl);
}

void AttachmentSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("MiB")->Arg(20)->Arg(200);
}

}  // namespace

BENCHMARK(SendQuendo)
    ->Name("Send/quendo/1KiB")
    ->Iterations(sendsPerRound)
    ->Repetitions(sendRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendCurl)
    ->Name("Send/libcurl/1KiB")
    ->Iterations(sendsPerRound)
    ->Repetitions(sendRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendBare)
    ->Name("Send/bare/1KiB")
    ->Iterations(sendsPerRound)
    ->Repetitions(sendRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendPipelinedQuendo)
    ->Name("SendPipelined/quendo/1KiB")
    ->Iterations(sendsPerRound)
    ->Repetitions(sendRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SendCurl)
    ->Name("SendPipelined/libcurl/1KiB")
    ->Iterations(sendsPerRound)
    ->Repetitions(sendRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BatchQuendo)
    ->Name("Batch/quendo/1000x1KiB")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BatchCurl)
    ->Name("Batch/libcurl/1000x1KiB")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BatchSmtplib)
    ->Name("Batch/smtplib/1000x1KiB")
    ->Iterations(1)
    ->Repetitions(batchRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentQuendo)
    ->Name("Attachment/quendo")
    ->Apply(AttachmentSizes)
    ->Iterations(1)
    ->Repetitions(attachmentRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentCurl)
    ->Name("Attachment/libcurl")
    ->Apply(AttachmentSizes)
    ->Iterations(1)
    ->Repetitions(attachmentRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

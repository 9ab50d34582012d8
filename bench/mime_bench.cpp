// Message rendering speeds: the quoted-printable encoder on mixed text beside
// a plain copy of the same text (the floor any encoder pays), an attachment's
// rendered Base64 body beside reading the file and encoding it with OpenSSL,
// and ReplaceAll over growing texts, whose fitted complexity shows that it
// stays linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/openssl_reference.h"
#include "mime/mail_body_part.h"
#include "mime/text_transform.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Lines of ASCII words, "=" signs, GB2312 pairs, tabs and leading dots, some
// short and some long enough to be cut, with CR LF line ends.
std::string MixedText(std::size_t length) {
    static const char* const pieces[] = {
        "price=3D4 ", "hello ",           "\xD6\xD0\xCE\xC4 ", "world\t", ".dot ",
        "a_b?c ",     "\xC4\xE3\xBA\xC3", "0123456789 ",       "~<>! ",   "quoted-printable "};
    std::mt19937 random(7);
    std::string text;
    text.reserve(length + 64);
    std::size_t lineLength = 0;
    std::size_t lineLimit = 60;
    while (text.size() < length) {
        text += pieces[random() % std::size(pieces)];
        lineLength = text.size() - (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
        if (lineLength > lineLimit) {
            text += "\r\n";
            lineLimit = 20 + random() % 160;
        }
    }
    text.resize(length);
    return text;
}

const std::string& SampleText() {
    static const std::string text = MixedText(16 * MiB);
    return text;
}

void QuotedPrintableQuendo(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) benchmark::DoNotOptimize(EncodeQuotedPrintable(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void QuotedPrintableCopy(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A 16 MiB file of random bytes, removed at exit.
class AttachmentFile {
  public:
    AttachmentFile()
        : path_(std::filesystem::temp_directory_path() / "quendo-mime-bench-attachment.bin") {
        std::mt19937 random(11);
        std::string bytes(16 * MiB, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~AttachmentFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string Path() const { return path_.string(); }
    static constexpr std::size_t size = 16 * MiB;

  private:
    std::filesystem::path path_;
};

const AttachmentFile& Attachment() {
    static const AttachmentFile file;
    return file;
}

void AttachmentBodyQuendo(benchmark::State& state) {
    CMailBodyPart part;
    part.fileName = Attachment().Path();
    for (auto _ : state) {
        char* buffer = nullptr;
        int length = 0;
        if (!part.RenderPartBody(&buffer, &length)) return state.SkipWithError("render failed");
        benchmark::DoNotOptimize(buffer);
        delete[] buffer;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * AttachmentFile::size));
}

// The same work with OpenSSL's encoder: read the file, encode it, lay the
// text out in lines of 76 characters with CR LF.
void AttachmentBodyOpenSsl(benchmark::State& state) {
    const std::string path = Attachment().Path();
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        if (!platform::ReadWholeFile(path, bytes)) return state.SkipWithError("read failed");
        std::vector<unsigned char> encoded((bytes.size() + 2) / 3 * 4 + 1);
        const int written = reference::OpenSslEncodeBlock(encoded.data(), bytes.data(),
                                                          static_cast<int>(bytes.size()));
        const auto size = static_cast<std::size_t>(written);
        char* block = new char[size + 2 * (size / 76 + 1) + 1];
        char* out = block;
        for (std::size_t done = 0; done < size; done += 76) {
            const std::size_t piece = std::min<std::size_t>(76, size - done);
            std::copy_n(encoded.data() + done, piece, out);
            out += piece;
            *out++ = '\r';
            *out++ = '\n';
        }
        *out = '\0';
        benchmark::DoNotOptimize(block);
        delete[] block;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * AttachmentFile::size));
}

void ReplaceAllLineEnds(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string text = ReplaceAll(MixedText(length), "\r\n", "\n");
    for (auto _ : state) benchmark::DoNotOptimize(ReplaceAll(text, "\n", "\r\n"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(QuotedPrintableQuendo)
    ->Name("QuotedPrintable/quendo/16MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(QuotedPrintableCopy)->Name("QuotedPrintable/copy/16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentBodyQuendo)->Name("AttachmentBody/quendo/16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentBodyOpenSsl)
    ->Name("AttachmentBody/openssl/16MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceAllLineEnds)
    ->Name("ReplaceAll")
    ->RangeMultiplier(4)
    ->Range(256 * 1024, 16 * MiB)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Base64 and MD5 of ours beside OpenSSL's, on the same data in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/openssl_reference.h"
#include "codec/base64_codec.h"
#include "codec/md5.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Seeding with the length gives equal lengths equal bytes in every run, so separate runs measure
// the same input. Each byte is the low eight bits of one draw.
std::vector<unsigned char> RandomBytes(std::size_t length) {
    std::mt19937 random(static_cast<unsigned>(length));
    std::vector<unsigned char> bytes(length);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

struct Sample {
    std::vector<unsigned char> bytes;
    std::string text;  // the Base64 form of bytes
};

// Builds the sample of a length on first use and hands the same one to both sides afterwards.
// Adding a new length may move the list's elements, so a reference holds only until then; each
// benchmark asks once, at its start.
const Sample& SampleOf(std::size_t length) {
    static std::vector<std::pair<std::size_t, Sample>> samples;
    for (const auto& [size, sample] : samples) {
        if (size == length) return sample;
    }
    Sample sample{RandomBytes(length), {}};
    CBase64Codec codec;
    codec.EncodeBytes(sample.bytes.data(), static_cast<std::uint32_t>(length));
    // Copied out, because codec goes away on return.
    sample.text.assign(codec.EncodedText(), codec.EncodedLength());
    return samples.emplace_back(length, std::move(sample)).second;
}

// Each side's result is checked against the other's before it is timed, so
// both do the same work.
bool SameBase64AsOpenSsl(const Sample& sample) {
    // EVP_EncodeBlock ends its text with a NUL that its result does not count, hence the extra
    // byte.
    std::vector<unsigned char> out(sample.text.size() + 1);
    const int written = reference::OpenSslEncodeBlock(out.data(), sample.bytes.data(),
                                                      static_cast<int>(sample.bytes.size()));
    return written == static_cast<int>(sample.text.size()) &&
           std::memcmp(out.data(), sample.text.data(), sample.text.size()) == 0;
}

void EncodeQuendo(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    // Ahead of the loop, so the check costs no measured time. The sample's text came from the same
    // codec, so it stands for what the loop produces.
    if (!SameBase64AsOpenSsl(sample)) return state.SkipWithError("results differ");
    CBase64Codec codec;
    for (auto _ : state) {
        codec.EncodeBytes(sample.bytes.data(), static_cast<std::uint32_t>(length));
        benchmark::DoNotOptimize(codec.EncodedText());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void EncodeOpenSsl(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    std::vector<unsigned char> out(sample.text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::OpenSslEncodeBlock(out.data(), sample.bytes.data(),
                                                               static_cast<int>(length)));
        // The call's result is only a count; the clobber makes the compiler take the bytes in out
        // as read, so their writes stay.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void DecodeQuendo(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    CBase64Codec codec;
    // A trial decode outside the timing. 1 MiB is 349,525 groups of three and one byte over, so
    // its text has 1,398,104 characters and decodes to a count of 1,048,578. That is why a larger
    // count passes and only the first length bytes are compared.
    codec.DecodeBytes(sample.text.data(), static_cast<std::uint32_t>(sample.text.size()));
    // A padded final group counts three bytes.
    if (codec.DecodedLength() < length ||
        std::memcmp(codec.DecodedBytes(), sample.bytes.data(), length) != 0) {
        return state.SkipWithError("decoding does not give the input back");
    }
    for (auto _ : state) {
        codec.DecodeBytes(sample.text.data(), static_cast<std::uint32_t>(sample.text.size()));
        benchmark::DoNotOptimize(codec.DecodedBytes());
    }
    // Decoding counts the Base64 characters read, on both sides, while encoding counts raw bytes;
    // the two families' figures are therefore not on one scale.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.text.size()));
}

void DecodeOpenSsl(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    // Room for the up to two bytes that padding adds to the decoded count.
    std::vector<unsigned char> out(length + 3);
    const auto* text = reinterpret_cast<const unsigned char*>(sample.text.data());
    const int textLength = static_cast<int>(sample.text.size());
    if (reference::OpenSslDecodeBlock(out.data(), text, textLength) < static_cast<int>(length) ||
        std::memcmp(out.data(), sample.bytes.data(), length) != 0) {
        return state.SkipWithError("OpenSSL does not give the input back");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::OpenSslDecodeBlock(out.data(), text, textLength));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.text.size()));
}

void Md5Quendo(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    unsigned char digest[16];
    unsigned char expected[16];
    reference::OpenSslMd5(sample.bytes.data(), length, expected);
    for (auto _ : state) {
        MD5_CTX context;
        MD5Init(&context);
        MD5Update(&context, sample.bytes.data(), static_cast<std::uint32_t>(length));
        MD5Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    // Compares the digest of the last iteration. An error set here keeps the run out of
    // RatioReporter's ratios.
    if (std::memcmp(digest, expected, 16) != 0) state.SkipWithError("digests differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void Md5OpenSsl(benchmark::State& state, std::size_t length) {
    const Sample& sample = SampleOf(length);
    unsigned char digest[16];
    for (auto _ : state) {
        reference::OpenSslMd5(sample.bytes.data(), length, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

using Benchmark = void (*)(benchmark::State&, std::size_t);

void Register(const char* family, Benchmark ours, Benchmark theirs, std::size_t length) {
    // Lengths should be whole MiB: the division would name 512 KiB "0MiB". The two names differ in
    // the middle segment alone, which is how RatioReporter pairs them, and "quendo" must equal its
    // ourImplementation.
    const std::string size = std::to_string(length / MiB) + "MiB";
    benchmark::RegisterBenchmark((std::string(family) + "/quendo/" + size).c_str(), ours, length)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(family) + "/openssl/" + size).c_str(), theirs, length)
        ->Unit(benchmark::kMillisecond);
}

// The initialiser registers the benchmarks ahead of main, which then only has to run them.
const bool registered = [] {
    for (std::size_t length : {1 * MiB, 16 * MiB}) {
        Register("Base64Encode", EncodeQuendo, EncodeOpenSsl, length);
        Register("Base64Decode", DecodeQuendo, DecodeOpenSsl, length);
    }
    Register("MD5", Md5Quendo, Md5OpenSsl, 16 * MiB);
    return true;
}();

}  // namespace

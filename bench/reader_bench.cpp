// The cost of turning a connection's bytes into a request: the largest request
// the agent accepts (a body of 262,144 bytes) fed to HTTPRequestReader as the
// socket delivers it, in reads of 64 KiB, and byte by byte as a slow or hostile
// peer may send it. Byte by byte must stay linear in the request's length: the
// growing bodies of BM_ReadByteByByte keep their bytes per second level and fit
// O(N) with a small RMS, where a reader that scanned its buffer again on every
// read would lose a factor of four in bytes per second at each step.

#include "http/http_message.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace zidaz::bench {
namespace {

// A request as a device sends an upload: a few header fields and `bodySize` body bytes.
std::string uploadRequest(size_t bodySize) {
  std::string text =
      "POST /v1/action HTTP/1.1\r\n"
      "Host: 192.168.1.7:8787\r\n"
      "Content-Type: application/octet-stream\r\n"
      "x-yorn-time: 1700000000\r\n"
      "x-yorn-nonce: 0123456789abcdef\r\n"
      "x-yorn-sign: 3455eb5e44607a60d707d61171c9127245164a13fe9f5580a2dbae7e2fb0c74a\r\n"
      "x-yorn-enc: 1\r\n"
      "Content-Length: " +
      std::to_string(bodySize) + "\r\n\r\n";
  text.append(bodySize, 'b');
  return text;
}

// Feeds the request to a fresh reader in pieces of `chunk` bytes; true when it came out whole with its body.
bool readInChunks(std::string_view request, size_t chunk, size_t bodySize) {
  HTTPRequestReader reader;
  auto status = HTTPRequestReader::Status::incomplete;
  for (size_t at = 0; at < request.size(); at += chunk)
    status = reader.append(request.substr(at, std::min(chunk, request.size() - at)));
  if (status != HTTPRequestReader::Status::complete) return false;
  HTTPRequest parsed = reader.take();
  benchmark::DoNotOptimize(parsed.body.data());
  return parsed.body.size() == bodySize;
}

void BM_ReadInChunks(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const std::string request = uploadRequest(kMaxRequestBytes);
  for (auto _ : state) {
    if (!readInChunks(request, chunk, kMaxRequestBytes)) {
      state.SkipWithError("the reader did not return the whole request");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

BENCHMARK(BM_ReadInChunks)
    ->ArgName("chunk")
    ->Arg(static_cast<int64_t>(kMaxReadBytes))
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);

void BM_ReadByteByByte(benchmark::State& state) {
  const size_t bodySize = static_cast<size_t>(state.range(0));
  const std::string request = uploadRequest(bodySize);
  for (auto _ : state) {
    if (!readInChunks(request, 1, bodySize)) {
      state.SkipWithError("the reader did not return the whole request");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
  state.SetComplexityN(static_cast<int64_t>(request.size()));
}

BENCHMARK(BM_ReadByteByByte)
    ->ArgName("body")
    ->RangeMultiplier(4)
    ->Range(4096, static_cast<int64_t>(kMaxRequestBytes))
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2);

// The whole request at once through HTTPRequest::parse, as when one read holds it all.
void BM_ParseWhole(benchmark::State& state) {
  const std::string request = uploadRequest(kMaxRequestBytes);
  for (auto _ : state) {
    auto result = HTTPRequest::parse(request);
    auto* parsed = std::get_if<HTTPRequest>(&result);
    if (!parsed || parsed->body.size() != kMaxRequestBytes) {
      state.SkipWithError("parse did not return the whole request");
      break;
    }
    benchmark::DoNotOptimize(parsed->body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

BENCHMARK(BM_ParseWhole)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace zidaz::bench

BENCHMARK_MAIN();

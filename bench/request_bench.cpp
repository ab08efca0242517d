// Benchmarks for decoding request bodies: a large upload, with and without line feeds in it.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "app/request.h"

namespace nimbex {
namespace {

std::string UploadBody(size_t size, bool with_line_feeds) {
  std::string data(size, 'a');
  if (with_line_feeds) {
    for (size_t i = 79; i < size; i += 80) data[i] = '\n';
  }
  return "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         data +
         "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\nTop\r\n--XyZ--\r\n";
}

// Bytes per second should stay flat as the upload grows tenfold.
void BM_MultipartUpload(benchmark::State& state) {
  std::string body = UploadBody(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  MapEnvironment env{{"REQUEST_METHOD", "POST"},
                     {"CONTENT_TYPE", "multipart/form-data; boundary=XyZ"},
                     {"CONTENT_LENGTH", std::to_string(body.size())}};
  for (auto _ : state) {
    std::FILE* in = fmemopen(body.data(), body.size(), "rb");
    Request request;
    DecodeBody(env, in, request);
    std::fclose(in);
    if (request.uploads.files.size() != 1) state.SkipWithError("upload not decoded");
    benchmark::DoNotOptimize(request.uploads.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartUpload)->ArgsProduct({{1 << 20, 10 << 20}, {0, 1}});

void BM_FormBody(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < state.range(0); ++i) body += "field" + std::to_string(i) + "=value%20" + "&";
  MapEnvironment env{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}};
  for (auto _ : state) {
    std::FILE* in = fmemopen(body.data(), body.size(), "rb");
    Request request;
    DecodeBody(env, in, request);
    std::fclose(in);
    benchmark::DoNotOptimize(request.parameters.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FormBody)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace nimbex

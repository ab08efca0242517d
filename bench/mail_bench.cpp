// Benchmarks of the mail library: base64 decoding of a 10 MB attachment, ISO-2022-JP into
// Shift_JIS over 1 MB of text, and 100 messages received from a local Dovecot through the
// POP3 client beside the same RETRs sent by a plain socket loop (the floor).
#include <map>
#include <string>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/byte_buffer.h"
#include "mail/japanese_codes.h"
#include "mail/mail_servers.h"
#include "mail/pop3_session.h"
#include "mail/transfer_encoding.h"

namespace {

using namespace nimbex::mail;

std::string Base64Lines(std::string_view bytes) {
  ByteBuffer encoded;
  Base64Encode(bytes, encoded);
  std::string lines;
  for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.str().substr(i, 76) + "\r\n";
  return lines;
}

void BM_Base64Decode10MB(benchmark::State& state) {
  std::string bytes(10 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  std::string text = Base64Lines(bytes);
  for (auto _ : state) {
    ByteBuffer out;
    Base64Decode(text, out);
    benchmark::DoNotOptimize(out.data());
    if (out.size() != bytes.size()) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode10MB)->Unit(benchmark::kMillisecond);

void BM_Iso2022JpToShiftJis1MB(benchmark::State& state) {
  // Mixed mail text: runs of kanji and kana between short ASCII runs, in 76-byte lines.
  std::string sjis;
  while (sjis.size() < (1 << 20)) {
    for (int i = 0; i < 30; ++i) {
      sjis += static_cast<char>(0x88 + i % 8);
      sjis += static_cast<char>(0x9F + i % 80);
    }
    sjis += " Nimbex 2.0\r\n";
  }
  ByteBuffer iso;
  ShiftJisToIso2022Jp(sjis, iso);
  std::string text = iso.str();
  text.resize(1 << 20);
  for (auto _ : state) {
    ByteBuffer out;
    Iso2022JpToShiftJis(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Iso2022JpToShiftJis1MB)->Unit(benchmark::kMillisecond);

constexpr int kMessages = 100;

nimbex::testing::Dovecot* Server() {
  static nimbex::testing::Dovecot* server = [] {
    std::map<std::string, std::string> users = {{"bench", "bench"}};
    auto* s = new nimbex::testing::Dovecot(users);
    // Mail of the usual sizes: a few kilobytes of text, every tenth with an attachment.
    for (int m = 0; m < kMessages; ++m) {
      std::string text = "Subject: message " + std::to_string(m) + "\r\n\r\n";
      size_t size = m % 10 == 0 ? 200000 : 4000 + 300 * m;
      for (size_t line = 0; text.size() < size; ++line)
        text += (line % 40 == 0 ? ".x" : "") + std::string(74, 'a' + line % 26) + "\r\n";
      s->Deliver("bench", text);
    }
    return s;
  }();
  return server;
}

void BM_Pop3Receive100(benchmark::State& state) {
  auto* server = Server();
  if (!server->running()) return state.SkipWithError("no Dovecot");
  for (auto _ : state) {
    Pop3Session session;
    session.SetAccount("bench", "bench", "127.0.0.1", server->port());
    if (session.Count() != kMessages || !session.UniqueIds()) return state.SkipWithError("count");
    for (int m = 0; m < kMessages; ++m) {
      MessagePart part;
      if (!session.Fetch(m, part)) return state.SkipWithError("fetch");
      benchmark::DoNotOptimize(part.text().data());
    }
    session.Quit();
  }
}
BENCHMARK(BM_Pop3Receive100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same login and RETRs over a plain blocking socket, each reply read into
// one large buffer until its terminating line, with no parsing at all.
void BM_PlainSocketLoop100(benchmark::State& state) {
  auto* server = Server();
  if (!server->running()) return state.SkipWithError("no Dovecot");
  std::string buffer(1 << 22, '\0');
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    auto reply = [&](std::string_view end) {
      size_t have = 0;
      for (;;) {
        ssize_t got = recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        if (have >= end.size() &&
            std::string_view(buffer.data() + have - end.size(), end.size()) == end)
          return true;
      }
    };
    auto command = [&](const std::string& line, std::string_view end) {
      send(fd, line.data(), line.size(), 0);
      return reply(end);
    };
    bool ok = reply("\r\n") && command("USER bench\r\n", "\r\n") &&
              command("PASS bench\r\n", "\r\n") && command("STAT\r\n", "\r\n") &&
              command("UIDL\r\n", "\r\n.\r\n") && command("LIST\r\n", "\r\n.\r\n");
    for (int m = 1; ok && m <= kMessages; ++m)
      ok = command("RETR " + std::to_string(m) + "\r\n", "\r\n.\r\n");
    ok = ok && command("QUIT\r\n", "\r\n");
    close(fd);
    if (!ok) return state.SkipWithError("plain loop");
  }
}
BENCHMARK(BM_PlainSocketLoop100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

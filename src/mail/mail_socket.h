// The mail socket: a blocking TCP line transport with a fixed time-out for every wait,
// shared by the POP3 session and the SMTP client, optionally inside TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nimbex::mail {

class TlsChannel;

class MailSocket {
 public:
  static constexpr int kTimeoutMs = 20000;
  static constexpr size_t kChunkSize = 1024;
  // The longest single reply line taken before the reply counts as broken.
  static constexpr size_t kMaxLine = 64 * 1024;

  MailSocket();
  ~MailSocket();
  MailSocket(const MailSocket&) = delete;
  MailSocket& operator=(const MailSocket&) = delete;

  // Resolves the host (a dotted IPv4 or IPv6 address, or a name) and connects to the
  // first of its addresses that answers within the time-out. Errors 17 and 16.
  bool Connect(std::string_view host, uint16_t port);
  // Wraps the connection in TLS, checking the server's certificate against the system's
  // store and the host name. Error 18.
  // The TLS session is held by the relay program nimbex-tls beside the running program,
  // which this socket then talks to in plain text.
  bool StartTls(std::string_view host);
  bool tls() const { return tls_ != nullptr; }

  void SetTimeout(int milliseconds) { timeout_ms_ = milliseconds; }
  void set_chunk_size(size_t bytes) { chunk_size_ = bytes ? bytes : kChunkSize; }
  size_t chunk_size() const { return chunk_size_; }

  // Reads one line ending in "\r\n" into reply(); error 64 when none arrives.
  bool ReadLine();
  // ReadLine, then error 65 unless the line begins with "+".
  bool ReadStatusLine();
  // Reads a multi-line reply up to the "." line into `out` (status line included, the
  // final "." line cut off, every line's leading "." of transparency removed). Error 65
  // when the status line does not begin with "+", 64 when the reply breaks off, 68 when
  // it grows past `max_bytes`.
  bool ReadMultiLine(std::string& out, size_t max_bytes);

  // Sends everything, waiting as long as the time-out allows for each part. Error 16.
  bool Send(std::string_view bytes);
  // The output buffer: text collected and sent at the next Flush.
  void Queue(std::string_view bytes) { output_.append(bytes); }
  size_t queued() const { return output_.size(); }
  bool Flush();

  void Close();
  bool connected() const { return fd_ >= 0; }

  // The last line ReadLine read, "\r\n" included.
  std::string_view reply() const { return reply_; }
  int error() const { return error_; }

 private:
  // Waits for the socket to be readable (or writable); false on time-out or failure.
  bool Wait(bool for_write);
  // Appends what one receive brings (at most the chunk size); false and error 16 on
  // failure, end of stream or time-out.
  bool ReceiveInto(std::string& data);
  bool Fail(int code);

  int fd_ = -1;
  int timeout_ms_ = kTimeoutMs;
  size_t chunk_size_ = kChunkSize;
  std::unique_ptr<TlsChannel> tls_;
  std::string received_;  // bytes received but not yet taken by a read
  std::string reply_;
  std::string output_;
  int error_ = 0;

  friend class TlsChannel;
};

}  // namespace nimbex::mail

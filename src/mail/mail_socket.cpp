// The mail socket over POSIX sockets, with OpenSSL for TLS.
#include "mail/mail_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/mail_error.h"

namespace nimbex::mail {
namespace {

// OpenSSL writes to the socket without MSG_NOSIGNAL; a server that has gone away must give
// an error, not end the process with SIGPIPE. Held around every TLS call.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

// One TLS session over the socket's descriptor. The descriptor stays non-blocking; every
// wait goes through the socket's Wait and so keeps the time-out.
class TlsChannel {
 public:
  ~TlsChannel() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  bool Handshake(MailSocket& socket, std::string_view host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return false;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The system's store (SSL_CERT_FILE and SSL_CERT_DIR name another one).
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) return false;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, socket.fd_) != 1) return false;
    std::string name(host);
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    // A certificate must name the host (or hold its address when the host is one).
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1 &&
        SSL_set1_host(ssl_, name.c_str()) != 1)
      return false;
    for (;;) {
      int r = SSL_connect(ssl_);
      if (r == 1) return SSL_get_verify_result(ssl_) == X509_V_OK;
      if (!WaitFor(socket, r)) return false;
    }
  }

  // Bytes read into `at`, 0 at the end of the stream, -1 on failure.
  long Read(MailSocket& socket, char* at, size_t n) {
    for (;;) {
      int r = SSL_read(ssl_, at, static_cast<int>(n));
      if (r > 0) return r;
      int reason = SSL_get_error(ssl_, r);
      if (reason == SSL_ERROR_ZERO_RETURN) return 0;
      if (!WaitFor(socket, r)) return -1;
    }
  }

  long Write(MailSocket& socket, const char* from, size_t n) {
    for (;;) {
      int r = SSL_write(ssl_, from, static_cast<int>(n));
      if (r > 0) return r;
      if (!WaitFor(socket, r)) return -1;
    }
  }

  bool has_pending() const { return SSL_pending(ssl_) > 0; }
  void Shutdown() { SSL_shutdown(ssl_); }

 private:
  // After an operation that returned `r`: waits for what TLS asks for; false when it is
  // a failure rather than a wait.
  bool WaitFor(MailSocket& socket, int r) {
    int reason = SSL_get_error(ssl_, r);
    ERR_clear_error();
    if (reason == SSL_ERROR_WANT_READ) return socket.Wait(false);
    if (reason == SSL_ERROR_WANT_WRITE) return socket.Wait(true);
    return false;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

MailSocket::MailSocket() = default;
MailSocket::~MailSocket() { Close(); }

bool MailSocket::Fail(int code) {
  error_ = code;
  return false;
}

bool MailSocket::Connect(std::string_view host, uint16_t port) {
  Close();
  error_ = kMailOk;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host), service = std::to_string(port);
  if (name.empty() || getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0)
    return Fail(kMailUnknownHost);
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    fd_ = fd;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && Wait(true))) {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        freeaddrinfo(found);
        return true;
      }
    }
    ::close(fd);
    fd_ = -1;
  }
  freeaddrinfo(found);
  return Fail(kMailNetwork);
}

bool MailSocket::StartTls(std::string_view host) {
  if (fd_ < 0) return Fail(kMailNoSession);
  auto channel = std::make_unique<TlsChannel>();
  SigpipeBlock no_sigpipe;
  if (!channel->Handshake(*this, host)) {
    Close();
    return Fail(kMailTls);
  }
  tls_ = std::move(channel);
  return true;
}

bool MailSocket::Wait(bool for_write) {
  pollfd p{fd_, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms_);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

bool MailSocket::ReceiveInto(std::string& data) {
  if (fd_ < 0) return Fail(kMailNetwork);
  size_t old = data.size();
  data.resize(old + chunk_size_);
  long got;
  if (tls_) {
    SigpipeBlock no_sigpipe;
    got = tls_->Read(*this, data.data() + old, chunk_size_);
  } else {
    for (;;) {
      got = recv(fd_, data.data() + old, chunk_size_, 0);
      if (got >= 0) break;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(false)) continue;
      break;
    }
  }
  data.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got <= 0) return Fail(kMailNetwork);
  return true;
}

bool MailSocket::ReadLine() {
  for (size_t searched = 0;;) {
    size_t end = received_.find("\r\n", searched ? searched - 1 : 0);
    if (end != std::string::npos) {
      reply_.assign(received_, 0, end + 2);
      received_.erase(0, end + 2);
      return true;
    }
    searched = received_.size();
    if (searched > kMaxLine || !ReceiveInto(received_)) {
      reply_.clear();
      return Fail(kMailNoReplyLine);
    }
  }
}

bool MailSocket::ReadStatusLine() {
  if (!ReadLine()) return false;
  if (reply_.empty() || reply_[0] != '+') return Fail(kMailNegativeReply);
  return true;
}

bool MailSocket::ReadMultiLine(std::string& out, size_t max_bytes) {
  out.clear();
  out.swap(received_);
  // The status line decides at once: a refusal is one line, with nothing after it.
  size_t status_end;
  for (;;) {
    status_end = out.find("\r\n");
    if (status_end != std::string::npos) break;
    if (out.size() > kMaxLine || !ReceiveInto(out)) {
      out.clear();
      return Fail(kMailNoReplyLine);
    }
  }
  if (out[0] != '+') {
    received_.assign(out, status_end + 2);
    out.clear();
    return Fail(kMailNegativeReply);
  }
  // The reply ends with a line holding only "."; its line end may be the status line's.
  size_t from = status_end;
  size_t end;
  for (;;) {
    end = out.find("\r\n.\r\n", from);
    if (end != std::string::npos) break;
    from = out.size() >= 4 ? out.size() - 4 : 0;
    if (out.size() > max_bytes) {
      out.clear();
      return Fail(kMailReplyTooLong);
    }
    if (!ReceiveInto(out)) {
      out.clear();
      return Fail(kMailNoReplyLine);
    }
  }
  received_.assign(out, end + 5);
  out.resize(end + 2);
  // Transparency: a line that begins with "." came with one more in front.
  size_t w = status_end + 2;
  for (size_t r = w; r < out.size();) {
    if (out[r] == '.' && out[r - 1] == '\n') ++r;
    size_t lf = out.find('\n', r);
    size_t stop = lf == std::string::npos ? out.size() : lf + 1;
    if (w != r) std::memmove(out.data() + w, out.data() + r, stop - r);
    w += stop - r;
    r = stop;
  }
  out.resize(w);
  return true;
}

bool MailSocket::Send(std::string_view bytes) {
  if (fd_ < 0) return Fail(kMailNetwork);
  while (!bytes.empty()) {
    long sent;
    if (tls_) {
      SigpipeBlock no_sigpipe;
      sent = tls_->Write(*this, bytes.data(), bytes.size());
    } else {
      sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Wait(true)) continue;
      }
    }
    if (sent <= 0) return Fail(kMailNetwork);
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool MailSocket::Flush() {
  bool ok = Send(output_);
  output_.clear();
  return ok;
}

void MailSocket::Close() {
  if (fd_ >= 0) {
    if (tls_) {
      SigpipeBlock no_sigpipe;
      tls_->Shutdown();
    }
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
  tls_.reset();
  received_.clear();
  output_.clear();
}

}  // namespace nimbex::mail

// The mail socket over POSIX sockets; TLS through the relay program (src/tls).
#include "mail/mail_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mail/mail_error.h"

namespace nimbex::mail {
namespace {

// The TLS relay program lies beside the running program (the CGI program, a test or a
// tool built into the same folder).
std::string RelayProgram() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "nimbex-tls";
}

}  // namespace

// The relay process that holds the TLS session: it owns the TCP connection, and the
// socket talks plain text to it through a local socket pair. The TLS library lives in
// that program only, so a request that sends no mail over TLS never loads it.
class TlsChannel {
 public:
  explicit TlsChannel(pid_t pid) : pid_(pid) {}
  ~TlsChannel() { Reap(); }

  // Waits for the relay to end after its side of the pair was closed; a relay that does
  // not end within a second is stopped.
  void Reap() {
    if (pid_ <= 0) return;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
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
  std::string program = RelayProgram();
  int pair[2];
  if (program.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Close();
    return Fail(kMailTls);
  }
  // The relay gets its end of the pair as descriptor 0, the server as 3, and nothing on
  // standard output (which is the page being written).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fd_, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string name(host), timeout = std::to_string(timeout_ms_);
  char* args[] = {program.data(), name.data(), timeout.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    Close();
    return Fail(kMailTls);
  }
  // From here on the socket is the pair; the relay holds the connection.
  ::close(fd_);
  fd_ = pair[0];
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  tls_ = std::make_unique<TlsChannel>(pid);
  char status = 0;
  long got = -1;
  for (;;) {
    got = recv(fd_, &status, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(false)) continue;
    break;
  }
  if (got != 1 || status != '+') {
    Close();
    return Fail(kMailTls);
  }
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
  for (;;) {
    got = recv(fd_, data.data() + old, chunk_size_, 0);
    if (got >= 0) break;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(false)) continue;
    break;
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
    long sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Wait(true)) continue;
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
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
  tls_.reset();
  received_.clear();
  output_.clear();
}

}  // namespace nimbex::mail

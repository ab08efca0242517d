// nimbex-tls: carries one mail connection inside TLS for the CGI program.
//
// The CGI program starts this program only when a mail server is reached over TLS, so
// the TLS library is loaded, relocated and initialised by this process alone; every other
// request starts without it. The caller hands over the connected TCP socket as descriptor
// 3 and its own end of a local socket pair as descriptor 0, and names the server:
//
//   nimbex-tls <host> <time-out in milliseconds>
//
// The program makes the handshake, checks the server's certificate against the system's
// store (SSL_CERT_FILE and SSL_CERT_DIR name another) and against the host name or
// address, and writes one status byte to descriptor 0: '+' when the connection is secure,
// '-' when not (and ends). Then it relays plain text between descriptor 0 and the TLS
// session until either side ends. Every wait on the server is bounded by the time-out.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kPlain = 0;   // the CGI program's side
constexpr int kServer = 3;  // the TCP connection to the mail server

// Blocking, with every wait bounded by the time-out (the caller's socket was non-blocking).
void SetTimeouts(int fd, int milliseconds) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Handshake(SSL_CTX* ctx, SSL*& ssl, const std::string& host) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return false;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  ssl = SSL_new(ctx);
  if (!ssl || SSL_set_fd(ssl, kServer) != 1) return false;
  SSL_set_tlsext_host_name(ssl, host.c_str());
  // A certificate must name the host (or hold its address when the host is one).
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 &&
      SSL_set1_host(ssl, host.c_str()) != 1)
    return false;
  return SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
}

// Waits until the server's socket allows what the TLS library asked for after `result`;
// false on a time-out or any other error.
bool WaitForServer(SSL* ssl, int result, int timeout_ms) {
  const int error = SSL_get_error(ssl, result);
  short events = 0;
  if (error == SSL_ERROR_WANT_READ) events = POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
  if (events == 0) return false;
  pollfd p{kServer, events, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Relays until one side ends; true when it ended in order. The server's socket is
// non-blocking here: a record that carries no data for the caller (a session ticket after
// a TLS 1.3 handshake) must not leave the relay blocked in a read while the caller's
// command waits to be passed on.
bool Relay(SSL* ssl, int timeout_ms) {
  fcntl(kServer, F_SETFL, fcntl(kServer, F_GETFL) | O_NONBLOCK);
  char buffer[16384];
  for (;;) {
    if (SSL_pending(ssl) == 0) {
      pollfd p[2] = {{kPlain, POLLIN, 0}, {kServer, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (p[0].revents) {
        ssize_t n = read(kPlain, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // the caller closed the connection
          SSL_shutdown(ssl);
          return true;
        }
        int written;
        while ((written = SSL_write(ssl, buffer, static_cast<int>(n))) <= 0) {
          if (!WaitForServer(ssl, written, timeout_ms)) return false;
        }
        continue;
      }
      if (p[1].revents == 0) continue;
    }
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) {
      const int error = SSL_get_error(ssl, n);
      if (error == SSL_ERROR_WANT_READ) continue;  // nothing for the caller yet
      if (error == SSL_ERROR_WANT_WRITE && WaitForServer(ssl, n, timeout_ms)) continue;
      return error == SSL_ERROR_ZERO_RETURN;
    }
    if (!WriteAll(kPlain, buffer, static_cast<size_t>(n))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // A server or caller that goes away gives an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  std::string host = argv[1];
  int timeout_ms = std::atoi(argv[2]);
  if (timeout_ms <= 0) timeout_ms = 20000;
  SetTimeouts(kServer, timeout_ms);
  SetTimeouts(kPlain, timeout_ms);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  bool secure = ctx && Handshake(ctx, ssl, host);
  if (!WriteAll(kPlain, secure ? "+" : "-", 1) || !secure) return 1;
  bool ok = Relay(ssl, timeout_ms);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok ? 0 : 1;
}

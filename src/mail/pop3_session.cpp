// The POP3 session.
#include "mail/pop3_session.h"

#include <algorithm>

namespace nimbex::mail {
namespace {

// The decimal number at the start of `text`, or nothing when it does not start with one.
std::optional<uint64_t> LeadingNumber(std::string_view text) {
  uint64_t n = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  return n;
}

// The text of each line after the first of a listing, from just after its first space
// up to the line end; "" for lines that are missing.
template <class Take>
void ForEachListed(std::string_view listing, size_t count, Take take) {
  size_t at = listing.find('\n');
  at = at == std::string_view::npos ? listing.size() : at + 1;
  for (size_t k = 0; k < count; ++k) {
    std::string_view rest = listing.substr(at);
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t space = line.find(' ');
    take(k, space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
    at += lf == std::string_view::npos ? rest.size() : lf + 1;
  }
}

}  // namespace

bool Pop3Session::SetAccount(std::string_view user, std::string_view password,
                             std::string_view host, uint16_t port, Security security) {
  Reset();
  user_ = user;
  password_ = password;
  host_ = host;
  port_ = port;
  security_ = security;
  return true;
}

bool Pop3Session::Fail(int code) {
  error_ = code;
  return false;
}

bool Pop3Session::FailFromSocket() { return Fail(socket_ ? socket_->error() : kMailNoSession); }

bool Pop3Session::Command(const std::string& line) {
  if (!socket_) return Fail(kMailNoSession);
  if (!socket_->Send(line)) return FailFromSocket();
  return true;
}

bool Pop3Session::Open() {
  if (host_.empty() || user_.empty() || password_.empty()) return Fail(kMailMissingSetting);
  // User names and passwords go on one command line; a line break in them would end it.
  if (user_.find_first_of("\r\n") != std::string::npos ||
      password_.find_first_of("\r\n") != std::string::npos)
    return Fail(kMailMissingSetting);
  socket_ = std::make_unique<MailSocket>();
  socket_->SetTimeout(timeout_ms_);
  if (!socket_->Connect(host_, port_)) return FailFromSocket();
  if (security_ == Security::kTls && !socket_->StartTls(host_)) return FailFromSocket();
  if (!socket_->ReadStatusLine()) return FailFromSocket();
  if (!Command("USER " + user_ + "\r\n")) return false;
  if (!socket_->ReadStatusLine())
    return Fail(socket_->error() == kMailNegativeReply ? kMailUserRejected : socket_->error());
  if (!Command("PASS " + password_ + "\r\n")) return false;
  if (!socket_->ReadStatusLine())
    return Fail(socket_->error() == kMailNegativeReply ? kMailPasswordRejected : socket_->error());
  return true;
}

size_t Pop3Session::Count() {
  error_ = kMailOk;
  count_ = 0;
  have_ids_ = have_sizes_ = false;
  bool ok = Open() && Command("STAT\r\n");
  if (ok && !socket_->ReadStatusLine()) ok = FailFromSocket();
  if (ok) {
    std::string_view reply = socket_->reply();
    auto n = reply.size() > 4 ? LeadingNumber(reply.substr(4)) : std::nullopt;
    if (!n || *n > kMaxCount)
      ok = Fail(kMailNegativeReply);
    else
      count_ = static_cast<size_t>(*n);
  }
  if (!ok) {
    int code = error_;
    // A connection that broke or went silent gets no QUIT to wait on a second time.
    if (code == kMailNetwork || code == kMailNoReplyLine || code == kMailTls) socket_.reset();
    Quit();
    error_ = code;
    return 0;
  }
  return count_;
}

const std::string* Pop3Session::ReadList(const char* command) {
  if (!Command(command)) return nullptr;
  // A listing line is a number, a space and at most 70 characters of id.
  size_t limit = count_ * 96 + MailSocket::kMaxLine;
  if (!socket_->ReadMultiLine(reply_, limit)) {
    FailFromSocket();
    return nullptr;
  }
  return &reply_;
}

const std::vector<std::string>* Pop3Session::UniqueIds() {
  if (have_ids_) return &ids_;
  const std::string* listing = ReadList("UIDL\r\n");
  if (!listing) return nullptr;
  ids_.assign(count_, std::string());
  ForEachListed(*listing, count_,
                [&](size_t k, std::string_view id) { ids_[k] = std::string(id); });
  have_ids_ = true;
  return &ids_;
}

const std::vector<uint64_t>* Pop3Session::Sizes() {
  if (have_sizes_) return &sizes_;
  const std::string* listing = ReadList("LIST\r\n");
  if (!listing) return nullptr;
  sizes_.assign(count_, 0);
  ForEachListed(*listing, count_, [&](size_t k, std::string_view size) {
    sizes_[k] = LeadingNumber(size).value_or(0);
  });
  have_sizes_ = true;
  return &sizes_;
}

bool Pop3Session::Fetch(size_t index, MessagePart& part, bool headers_only) {
  if (!socket_) return Fail(kMailNoSession);
  if (index >= count_ || !Sizes()) return false;
  uint64_t size = sizes_[index];
  std::string number = std::to_string(index + 1);
  // A whole message in few receives: a chunk its size and some; the limit leaves room for
  // the transparency dots and a size the server reported a little short.
  constexpr uint64_t kMaxChunk = 8 << 20;
  uint64_t chunk = std::min<uint64_t>(((size + 256) / 1024 + 2) * 1024, kMaxChunk);
  size_t limit = static_cast<size_t>(std::min<uint64_t>(size, 1ull << 40) * 2) + (1u << 20);
  if (headers_only) {
    if (!Command("TOP " + number + " 0\r\n")) return false;
  } else {
    socket_->set_chunk_size(static_cast<size_t>(chunk));
    if (!Command("RETR " + number + "\r\n")) return false;
  }
  std::string text;
  bool ok = socket_->ReadMultiLine(text, limit);
  socket_->set_chunk_size(MailSocket::kChunkSize);
  if (!ok) return FailFromSocket();
  size_t lf = text.find('\n');
  if (lf == std::string::npos || lf + 1 >= text.size()) return Fail(kMailNegativeReply);
  text.erase(0, lf + 1);
  return part.Load(std::move(text), local_code_);
}

bool Pop3Session::Delete(const std::vector<size_t>& indexes) {
  if (!socket_) return Fail(kMailNoSession);
  for (size_t index : indexes) {
    if (!Command("DELE " + std::to_string(index + 1) + "\r\n")) return false;
    socket_->ReadLine();
  }
  return true;
}

void Pop3Session::Quit() {
  if (!socket_) return;
  if (socket_->connected() && socket_->Send("QUIT\r\n")) socket_->ReadLine();
  socket_->Close();
  socket_.reset();
}

void Pop3Session::Reset() {
  Quit();
  host_.clear();
  user_.clear();
  password_.clear();
  ids_.clear();
  sizes_.clear();
  have_ids_ = have_sizes_ = false;
  count_ = 0;
}

std::string_view Pop3ErrorKey(int code, bool while_deleting) {
  switch (code) {
    case kMailMissingSetting:
    case kMailNetwork:
    case kMailUnknownHost:
    case kMailTls:
      return "ErrorPOP3FailToConnect";
    case kMailUserRejected:
      return "ErrorPOP3User";
    case kMailPasswordRejected:
      return "ErrorPOP3Password";
    default:
      return while_deleting ? "ErrorPOP3FailToDelete" : "ErrorPOP3FailToReceive";
  }
}

}  // namespace nimbex::mail

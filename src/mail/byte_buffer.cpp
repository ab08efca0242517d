// The growing byte buffer.
#include "mail/byte_buffer.h"

#include <cstring>
#include <new>

#include "mail/mail_error.h"

namespace nimbex::mail {

char* ByteBuffer::Reserve(size_t n) {
  if (!data_ || size_ + n + 1 >= capacity_) {
    size_t step = n > kStep ? n + 1 : kStep;
    size_t capacity = capacity_ + step;
    if (capacity < size_ + n + 2) capacity = size_ + n + 2;
    // Past a few steps the buffer doubles, so a message of many megabytes is assembled
    // with a logarithmic number of copies instead of one per 64 KiB.
    if (capacity_ > 4 * kStep && capacity < 2 * capacity_) capacity = 2 * capacity_;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) {
      error_ = kMailNoMemory;
      return nullptr;
    }
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

bool ByteBuffer::Append(std::string_view bytes) {
  char* at = Reserve(bytes.size());
  if (!at) return false;
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

bool ByteBuffer::RemoveLast(size_t k) {
  if (k > size_) {
    error_ = kMailMissingSetting;
    return false;
  }
  size_ -= k;
  return true;
}

void ByteBuffer::Finish() {
  if (Reserve(0)) data_[size_] = '\0';
}

}  // namespace nimbex::mail

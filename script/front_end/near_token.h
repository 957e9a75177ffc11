#pragma once
// The token an error report names ("near token"). Set on nearly every evaluation and read only
// when a report is built, so it is owned (a report built after the statement's tokens are gone
// never reads freed text) and a short token is copied into a fixed buffer without touching a
// string's growth path.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace sorrel {

class NearToken {
 public:
  NearToken() = default;

  // The token's text, copied. A token shorter than the buffer lives in a string whose storage
  // holds at least the buffer's size (the string's own small buffer or a larger allocation), so
  // the whole buffer is copied at once without a length-dependent loop.
  void assign(const std::string& token) {
    const std::size_t n = token.size();
    if (n < kInlineBytes && token.capacity() + 1 >= kInlineBytes) {
      std::memcpy(inline_, token.data(), kInlineBytes);
      size_ = static_cast<std::uint8_t>(n);
      return;
    }
    *this = std::string_view(token);
  }
  NearToken& operator=(std::string_view text) {
    if (text.size() < kInlineBytes) {
      std::memcpy(inline_, text.data(), text.size());
      size_ = static_cast<std::uint8_t>(text.size());
    } else {
      long_.assign(text.data(), text.size());
      size_ = kLong;
    }
    return *this;
  }
  NearToken& operator=(const std::string& text) {
    assign(text);
    return *this;
  }
  NearToken& operator=(const char* text) { return *this = std::string_view(text); }

  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const {
    return size_ == kLong ? std::string_view(long_) : std::string_view(inline_, size_);
  }
  std::string str() const { return std::string(view()); }
  void swap(NearToken& other) {
    std::swap(inline_, other.inline_);
    std::swap(size_, other.size_);
    if (size_ == kLong || other.size_ == kLong) long_.swap(other.long_);
  }
  friend bool operator==(const NearToken& a, std::string_view b) { return a.view() == b; }

 private:
  // Tokens are mostly names, numbers and operators: this covers all but long string literals.
  static constexpr std::size_t kInlineBytes = 16;
  // size_ marking a token held in long_.
  static constexpr std::uint8_t kLong = 0xFF;

  char inline_[kInlineBytes] = {};
  std::uint8_t size_ = 0;
  std::string long_;
};

}  // namespace sorrel

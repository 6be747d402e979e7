// FString: an 8-bit byte string (UTF-8 from descriptors, ANSI text from the user interface)
// whose hash is the 64-bit FNV-1a hash of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

uint64_t Fnv1a64(const void* data, size_t size);

class FString : public std::string {
 public:
  using std::string::string;
  FString() = default;
  FString(const std::string& s) : std::string(s) {}
  FString(std::string&& s) : std::string(std::move(s)) {}
  FString(std::string_view s) : std::string(s) {}
};

template <>
struct std::hash<FString> {
  size_t operator()(const FString& s) const noexcept { return Fnv1a64(s.data(), s.size()); }
};

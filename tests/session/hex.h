// Test support: known answers written as hexadecimal text.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

inline std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

#pragma once
// The base of every error the system throws. Each family of errors the system
// names as a set of cases (VDKeychainError, VDServioError, VDProcessError, ...)
// is one subclass that carries its case besides the domain, code and text.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace valdrin {

class Error : public std::runtime_error {
 public:
  Error(std::string domain, std::int64_t code, const std::string& text)
      : std::runtime_error(text), domain_(std::move(domain)), code_(code) {}

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  std::string text() const { return what(); }

 private:
  std::string domain_;
  std::int64_t code_;
};

}  // namespace valdrin

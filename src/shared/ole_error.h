// An error that carries its own OLE code (an HRESULT). The interface
// boundary answers a call that fails with one by that code when it is
// negative, and by E_UNEXPECTED otherwise; errors without a code of their
// own (plain exceptions, the data-access layer's own misuse texts) are
// E_UNEXPECTED as well.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tillbase {

class OleError : public std::runtime_error {
 public:
  OleError(std::int32_t code, const std::string& message, std::int32_t help_context = 0)
      : std::runtime_error(message), code_(code), help_context_(help_context) {}
  std::int32_t code() const noexcept { return code_; }
  std::int32_t help_context() const noexcept { return help_context_; }

 private:
  std::int32_t code_;
  std::int32_t help_context_;
};

}  // namespace tillbase

/*
 * Recognises the session class by ProgID or CLSID and builds the error for unknown classes.
 */
#include "rpc/object.h"

#include "shared/ascii.h"

namespace tillbase::rpc {
namespace {

// Example: {abc} becomes abc and {} becomes empty; a lone { is returned unchanged.
std::string_view WithoutBraces(std::string_view s) {
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

bool IsSessionClass(std::string_view class_name) {
  return EqualsNoCase(class_name, kProgId) ||
         EqualsNoCase(WithoutBraces(class_name), WithoutBraces(kClassClsid));
}

ComError ClassNotRegistered(std::string_view class_name) {
  return ComError(kRegDbEClassNotReg, "Class not registered: " + std::string(class_name));
}

}  // namespace tillbase::rpc

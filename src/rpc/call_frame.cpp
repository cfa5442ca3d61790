/*
 * Wraps each interface method call in a common frame. On entry it resets the [out] BSTR and
 * VARIANT slots, runs the body, and then reports the result along with every [out] and [in, out]
 * value by name. An exception becomes an HRESULT plus error information carrying the ProgID and
 * interface IID. Both helpers assume args has one slot per declared parameter other than the
 * retval, in declaration order, which is how the dispatcher builds it.
 */
#include "rpc/call_frame.h"

#include <string>

#include "rpc/identifiers.h"

namespace tillbase::rpc {
namespace {

void EmptyOutParams(const MethodInfo& method, std::vector<Variant>& args) {
  // slot counts only non-retval parameters, which keeps it aligned with args.
  size_t slot = 0;
  for (const ParamInfo& p : method.params) {
    if (p.direction == Direction::kRetval) continue;
    // A shorter args is tolerated; parameters beyond its end are left alone.
    if (slot >= args.size()) break;
    if (p.direction == Direction::kOut &&
        (p.type == ParamType::kBstr || p.type == ParamType::kVariant)) {
      args[slot] = Variant();
    }
    ++slot;
  }
}

std::vector<std::pair<std::string, Variant>> CollectOutValues(const MethodInfo& method,
                                                              const std::vector<Variant>& args) {
  std::vector<std::pair<std::string, Variant>> out;
  size_t slot = 0;
  for (const ParamInfo& p : method.params) {
    if (p.direction == Direction::kRetval) continue;
    if (p.direction == Direction::kOut || p.direction == Direction::kInOut) {
      // Out values come back in declaration order, each under its parameter name; a parameter with
      // no slot is reported as Empty.
      out.emplace_back(p.name, slot < args.size() ? args[slot] : Variant());
    }
    ++slot;
  }
  return out;
}

}  // namespace

void ThrowNotImplemented() { throw ComError(kENotImpl, "not implemented"); }

std::pair<HResult, ErrorInfo> ErrorFromException(std::exception_ptr error) {
  ErrorInfo info;
  info.source = std::string(kProgId);
  info.guid = std::string(kInterfaceIid);
  // E_UNEXPECTED is the default unless an OleError carries a negative code; an OleError whose code
  // is zero or positive still yields E_UNEXPECTED but keeps its message and help context.
  HResult code = kEUnexpected;
  try {
    std::rethrow_exception(error);
  } catch (const OleError& e) {
    if (e.code() < 0) code = e.code();
    info.description = e.what();
    info.help_context = e.help_context();
  } catch (const std::exception& e) {
    info.description = e.what();
  } catch (...) {
    info.description = "unknown error";
  }
  return {code, std::move(info)};
}

InvokeResult FailedCall(const MethodInfo& method, const std::vector<Variant>& args,
                        std::exception_ptr error) {
  InvokeResult result;
  auto [code, info] = ErrorFromException(error);
  result.hresult = code;
  result.error = std::move(info);
  result.out_values = CollectOutValues(method, args);
  return result;
}

InvokeResult RunInCallFrame(const MethodInfo& method, std::vector<Variant>& args,
                            const std::function<Variant()>& body) {
  EmptyOutParams(method, args);
  InvokeResult result;
  try {
    Variant retval = body();
    // A value returned by a method without a retval is dropped, so such calls always answer Empty.
    result.retval = method.Retval() != nullptr ? std::move(retval) : Variant();
  } catch (...) {
    // The out values come from args as the body left them, including anything written before the
    // throw.
    return FailedCall(method, args, std::current_exception());
  }
  result.out_values = CollectOutValues(method, args);
  return result;
}

}  // namespace tillbase::rpc

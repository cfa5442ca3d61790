// Calling a session object as the RPC server calls it: by method name,
// through the type library and the call frame, with a slot for every
// declared parameter but the return value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rpc/typelib.h"
#include "server/session/session_object.h"

namespace tillbase::session {

inline rpc::InvokeResult InvokeByName(SessionObject& object, const std::string& name,
                                      std::vector<Variant> args) {
  const rpc::MethodInfo* method = rpc::TypeLibrary::Get().FindByName(name);
  EXPECT_NE(method, nullptr) << name;
  if (method == nullptr) return {};
  args.resize(method->params.size() - (method->Retval() != nullptr ? 1 : 0));
  return object.Invoke(*method, args);
}

// The calls a fixture makes on its session object.
class SessionCalls {
 protected:
  virtual ~SessionCalls() = default;
  virtual SessionObject& CalledObject() = 0;

  rpc::InvokeResult Call(const std::string& name, std::vector<Variant> args) {
    return InvokeByName(CalledObject(), name, std::move(args));
  }
  // A call that must succeed.
  rpc::InvokeResult Ok(const std::string& name, std::vector<Variant> args) {
    rpc::InvokeResult r = Call(name, std::move(args));
    EXPECT_TRUE(r.Succeeded()) << name << ": " << (r.error ? r.error->description : "");
    return r;
  }
  // The error text of a call, "(succeeded)" when it does not fail.
  std::string ErrorOf(const std::string& name, std::vector<Variant> args) {
    rpc::InvokeResult r = Call(name, std::move(args));
    return r.error ? r.error->description : "(succeeded)";
  }
  void Sql(const std::string& text) { Ok("ExecuteSQL", {Variant(text)}); }

  static Variant Out(const rpc::InvokeResult& r, const std::string& name) {
    for (const auto& [n, v] : r.out_values) {
      if (n == name) return v;
    }
    return Variant();
  }
};

}  // namespace tillbase::session

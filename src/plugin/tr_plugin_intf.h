// The boundary between the transport host and the transport plug-in
// (libcarrow.so): the interfaces both sides call and the two exported
// functions. Host and plug-in are built together from this header; see
// docs/plugin.md for the conventions.
//
// Strings (AnsiString) are 8-bit texts in the ANSI code page. Both sides link
// the same shared C++ runtime, whose operator new/delete is the one allocator
// of the process, so a string made on one side may be freed on the other.
// Variants are tillbase::Variant (texts inside a variant are UTF-8, as a wide
// string would be); a by-value variant is copied by the callee, an out
// variant is cleared by the callee before use.
//
// Reference counting is explicit: an interface pointer handed over by
// CreatePlugin carries one reference that its holder releases.
#pragma once

#include <cstdint>
#include <string>

#include "shared/variant.h"

namespace tillbase::plugin {

using AnsiString = std::string;

// A 128-bit interface identifier.
struct InterfaceId {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend bool operator==(const InterfaceId&, const InterfaceId&) = default;
};

inline constexpr InterfaceId kIidTrUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr InterfaceId kIidTrPlugin = {
    0xE118B8D3, 0x2C5A, 0x4DB7, {0xA3, 0x75, 0x69, 0x1E, 0x9E, 0x58, 0x78, 0xE1}};

inline constexpr int32_t kTrOk = 0;
inline constexpr int32_t kTrNoInterface = static_cast<int32_t>(0x80004002);

// The basic reference-counting interface.
class ITrUnknown {
 public:
  virtual int32_t QueryInterface(const InterfaceId& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~ITrUnknown() = default;
};

// The host's interface. The plug-in calls ShowStatus only; the other
// operations belong to the host.
class ITrClient : public ITrUnknown {
 public:
  virtual void ShowStatus(const AnsiString& status) = 0;

 protected:
  ~ITrClient() = default;
};

// The plug-in object's interface. Arguments marked "not used" are accepted
// and ignored. All but SaveUpdateScript catch their errors into error_text
// (which they do not clear on entry).
class ITrPlugin : public ITrUnknown {
 public:
  virtual void Notify(int32_t unused1, const AnsiString& unused2, Variant data,
                      const AnsiString& unused4, AnsiString& error_text) = 0;
  // Copies the file to the plug-in's DATA directory; raises on failure.
  virtual void SaveUpdateScript(int32_t unused1, const AnsiString& file_path,
                                const AnsiString& unused3, const AnsiString& unused4,
                                const AnsiString& unused5) = 0;
  virtual void QueryMessage(int32_t unused1, Variant message_name, Variant& reply,
                            AnsiString& error_text) = 0;
  virtual void PreparePackage(ITrClient* client, const AnsiString& unused, Variant param_data,
                              AnsiString& command_word, AnsiString& error_text) = 0;
  virtual void BuildPackage(ITrClient* client, int32_t package_index, AnsiString& package_path,
                            int32_t& remaining, const AnsiString& unused, AnsiString& command_word,
                            AnsiString& error_text) = 0;

 protected:
  ~ITrPlugin() = default;
};

// The two exports of libcarrow.so.
extern "C" {
using CreatePluginFn = void (*)(ITrPlugin** plugin);
using PluginConfigFn = void (*)();
}
inline constexpr const char* kCreatePluginSymbol = "CreatePlugin";
inline constexpr const char* kPluginConfigSymbol = "PluginConfig";

}  // namespace tillbase::plugin

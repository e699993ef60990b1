#include "bridge/page_callback.h"

#include <openssl/evp.h>

#include <algorithm>

namespace panehost::bridge {
namespace {

constexpr size_t kGroupIn = 3;   // bytes per Base64 group
constexpr size_t kGroupOut = 4;  // characters per Base64 group
// Bytes encoded per call: whole groups, and far below the encoder's int limit.
constexpr size_t kEncodeStep = kGroupIn << 20;
constexpr std::string_view kScriptOpen = "GetJsonCallback(\"";
constexpr std::string_view kScriptClose = "\")";

size_t Base64Length(size_t bytes) {
  return (bytes + kGroupIn - 1) / kGroupIn * kGroupOut;
}

// Encodes `bytes` at `out`, which has room for Base64Length(bytes.size())
// characters and one more (the encoder ends each call with a zero).
void EncodeBase64Into(std::string_view bytes, char* out) {
  for (size_t done = 0; done < bytes.size(); done += kEncodeStep) {
    const size_t take = std::min(kEncodeStep, bytes.size() - done);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                    reinterpret_cast<const unsigned char*>(bytes.data() + done), static_cast<int>(take));
    out += Base64Length(take);
  }
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out(Base64Length(bytes.size()) + 1, '\0');
  EncodeBase64Into(bytes, out.data());
  out.pop_back();
  return out;
}

std::string GetJsonCallbackScript(std::string_view utf8Json) {
  // Built in one piece: for a large text the script is the largest thing
  // the host holds.
  const size_t encoded = Base64Length(utf8Json.size());
  std::string script(kScriptOpen.size() + encoded + 1, '\0');
  script.replace(0, kScriptOpen.size(), kScriptOpen);
  EncodeBase64Into(utf8Json, script.data() + kScriptOpen.size());
  script.resize(kScriptOpen.size() + encoded);
  script += kScriptClose;
  return script;
}

void CallPageCallback(BridgeWindow& window, std::string utf8Json) {
  const std::string script = GetJsonCallbackScript(utf8Json);
  std::string().swap(utf8Json);  // the script holds the text now
  window.RunScriptInMainFrame(script, std::string(kCallbackSourceUrl));
}

}  // namespace panehost::bridge

#include "bridge/page_callback.h"

#include <openssl/evp.h>

#include <vector>

namespace panehost::bridge {
namespace {

constexpr size_t kGroupIn = 3;   // bytes per Base64 group
constexpr size_t kGroupOut = 4;  // characters per Base64 group

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes one unbroken line plus a terminating zero.
  std::vector<unsigned char> out((bytes.size() + kGroupIn - 1) / kGroupIn * kGroupOut + 1);
  const int written = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
}

std::string GetJsonCallbackScript(std::string_view utf8Json) {
  return "GetJsonCallback(\"" + Base64Encode(utf8Json) + "\")";
}

void CallPageCallback(BridgeWindow& window, std::string_view utf8Json) {
  window.RunScriptInMainFrame(GetJsonCallbackScript(utf8Json), std::string(kCallbackSourceUrl));
}

}  // namespace panehost::bridge

#pragma once
// The tests' own HTTP server (http_test_server.py) on a free port of
// 127.0.0.1, started by the constructor and stopped by the destructor.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace net::test {

class TestHttpServer {
 public:
  // Serves the files of `filesFolder` under /files/<name>; over TLS when a
  // certificate and its key are given.
  explicit TestHttpServer(const std::string& filesFolder, const std::string& tlsCert = "",
                          const std::string& tlsKey = "");
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path ("https://" over TLS)
  std::string Url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  bool tls_ = false;
  int port_ = 0;
};

// The URL-safe base64 form of bytes, as the server's /raw/, /trickle/ and
// /hold/ answers take a response in their path.
std::string UrlSafeBase64(std::string_view bytes);

// Makes a self-signed certificate for 127.0.0.1 and its key with the openssl tool.
bool MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile);

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }  // ends with "/"

 private:
  std::string path_;
};

}  // namespace net::test

/*
 * Helpers for the net tests. SpawnAndWait runs a command with its stderr sent to /dev/null and
 * answers its exit code. UrlSafeBase64 encodes bytes with the URL-safe alphabet and '=' padding.
 * MakeSelfSignedCertificate asks openssl for a one-day EC certificate for 127.0.0.1.
 * TestHttpServer starts a python3 script serving a folder, takes its port from the script's first
 * stdout line, and sends it SIGTERM at its end. TempFolder makes a fresh folder under the temp
 * directory and removes it with all it holds.
 */
#include "test_http_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace net::test {

namespace {

// Answers -1 when the spawn fails or the child did not exit normally; args is taken by value
// because argv points into its strings.
int SpawnAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Retries waitpid only while a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string UrlSafeBase64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is the number of input bytes in this group, 1 to 3; missing bytes are shifted in as zero.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n+1 digits and the rest are '=': 2 bytes give three digits and one '='.
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

bool MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile) {
  return SpawnAndWait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", keyFile, "-out", certFile, "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1"}) == 0;
}

TestHttpServer::TestHttpServer(const std::string& filesFolder, const std::string& tlsCert,
                               const std::string& tlsKey)
    : tls_(!tlsCert.empty()) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child keeps only the write end, as its stdout.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string script = NET_TEST_SERVER_SCRIPT;
  std::vector<std::string> args{"python3", script, filesFolder};
  if (tls_) args.insert(args.end(), {"--tls", tlsCert, tlsKey});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the read below sees end of file if the script exits before
  // a newline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start python3");
  }
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // atoi answers 0 for an empty or non-numeric line, which the check below treats as no port.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("test server gave no port");
  }
}

TestHttpServer::~TestHttpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string TestHttpServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "netXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The trailing '/' lets callers append names directly.
  path_ = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code form keeps remove_all from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace net::test

// Loopback sockets spoken to by hand, for the tests of the servers' own
// connection rules: what a client sends, byte for byte, and what comes back.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace lv {

// Sends all of `bytes`; false when the connection took less (the peer
// closed it, or it would block past the socket's own send time-out).
inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What comes back until the peer closes the connection or `wait` passes
// without a byte.
inline std::string readUntilClosed(int fd, std::chrono::milliseconds wait = std::chrono::seconds(15)) {
  std::string got;
  char buf[16384];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace lv

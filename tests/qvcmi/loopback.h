// Raw loopback connections, for the tests that speak to a server byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qv::cmi {

// A connection to 127.0.0.1:`port`, -1 when it could not be made. With
// `read_timeout_seconds` above 0, a read gives up after that long. With `from`, the
// connection comes from that loopback address (such as "127.0.0.2"), so that a test
// can be more than one client address. A signal that interrupts the connect does not
// end it: the connection is waited for.
inline int ConnectLoopback(int port, int read_timeout_seconds = 0, const char* from = nullptr) {
  // Not inherited by the processes a test starts (a server with few descriptors).
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (read_timeout_seconds > 0) {
    timeval timeout{read_timeout_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  // An interrupted connect goes on in the background (calling connect again would
  // fail with EALREADY): wait until the socket is writable, then read its outcome.
  bool connected = false;
  if (errno == EINTR) {
    pollfd ready{fd, POLLOUT, 0};
    int polled;
    while ((polled = poll(&ready, 1, -1)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    connected =
        polled > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (!connected) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qv::cmi

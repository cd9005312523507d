// The tests' own loopback helper: the fuzz targets and load tests rely on it under
// signals.
#include "loopback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv::cmi {
namespace {

void Ignore(int) {}

// A connect that a signal interrupts still gives the connection. The listening
// socket's queue is full, so the connect waits for the server until a signal (without
// SA_RESTART) interrupts it; the queue is emptied after that.
TEST(ConnectLoopbackTest, ConnectInterruptedByASignalGoesOn) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  // Connections that fill the queue; connect returns for them at once.
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = Ignore;  // no SA_RESTART
  sigaction(SIGUSR1, &action, &previous);
  const pthread_t connecting = pthread_self();
  std::atomic<bool> done{false};
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(connecting, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    while (!done) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const int fd = ConnectLoopback(port);
  done = true;
  server.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(fd, 0) << "errno " << errno;
  if (fd >= 0) close(fd);
  for (int filler : fillers) close(filler);
  close(listener);
}

}  // namespace
}  // namespace qv::cmi

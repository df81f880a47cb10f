// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/raw_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace velmora::raw_helper {
namespace {

// Room for one descriptor and, so that a second one is seen (and refused) rather than silently
// dropped by the system, for another.
constexpr size_t kControlBytes = CMSG_SPACE(2 * sizeof(int));

}  // namespace

bool send_message(int socket, const void* data, size_t size, int fd) {
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a peer that has gone is an answer, not a reason to end this process (the
    // batch tool takes SIGPIPE as a request to stop).
    n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && size_t(n) == size;
}

long receive_message(int socket, void* data, size_t size, FileDescriptor* fd) {
  iovec iov{data, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[kControlBytes] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // Descriptors received are closed on exec, so that no other program this process starts
    // inherits them.
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  int received = 0;
  bool extra = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (received++ == 0 && fd) {
        fd->reset(got);
      } else {
        ::close(got);
        extra = true;
      }
    }
  }
  if (extra || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (fd) fd->reset();
    return -1;
  }
  return long(n);
}

}  // namespace velmora::raw_helper

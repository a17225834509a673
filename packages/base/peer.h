#pragma once

/// Who is at the other end of a loopback connection, as the kernel's table of sockets says.

#include <optional>

#include <netinet/in.h>
#include <sys/types.h>

namespace base {

/// The account that owns the socket at `peer` which is connected to `local`, both on this
/// machine. None when the table cannot be read or holds no such socket.
std::optional<uid_t> peer_account(const sockaddr_in& local, const sockaddr_in& peer);
/// The same for the other end of `socket`, a TCP connection over IPv4 that this process accepted.
std::optional<uid_t> peer_account(int socket);

}  // namespace base

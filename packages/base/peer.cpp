#include "base/peer.h"

#include <array>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/files.h"

namespace base {
namespace {

/// The kernel answers at once; this only bounds a table that does not answer at all.
constexpr int ANSWER_MILLIS = 1000;
/// A request that is not yet a connection, which the C library does not name.
constexpr std::uint8_t TCP_NEW_SYN_RECV = 12;

struct Question {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

/// The peer's own socket: its local end is `peer`, its remote end `local`.
Question question_of(const sockaddr_in& local, const sockaddr_in& peer) {
  Question question{};
  question.header.nlmsg_len = sizeof question;
  question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.header.nlmsg_flags = NLM_F_REQUEST;
  question.header.nlmsg_seq = 1;
  question.body.sdiag_family = AF_INET;
  question.body.sdiag_protocol = IPPROTO_TCP;
  question.body.idiag_states = ~0U;
  question.body.id.idiag_sport = peer.sin_port;
  question.body.id.idiag_dport = local.sin_port;
  question.body.id.idiag_src[0] = peer.sin_addr.s_addr;
  question.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  question.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  question.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return question;
}

/// A socket that is closing, or not yet whole, is reported without its owner.
bool owner_is_known(const inet_diag_msg& found) {
  return found.idiag_state != TCP_TIME_WAIT && found.idiag_state != TCP_SYN_RECV &&
         found.idiag_state != TCP_NEW_SYN_RECV;
}

bool is_the_peer(const inet_diag_msg& found, const sockaddr_in& local, const sockaddr_in& peer) {
  return found.idiag_family == AF_INET && found.id.idiag_sport == peer.sin_port &&
         found.id.idiag_dport == local.sin_port && found.id.idiag_src[0] == peer.sin_addr.s_addr &&
         found.id.idiag_dst[0] == local.sin_addr.s_addr;
}

}  // namespace

std::optional<uid_t> peer_account(const sockaddr_in& local, const sockaddr_in& peer) {
  const base::File table(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (table.descriptor() < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const auto question = question_of(local, peer);
  if (sendto(table.descriptor(), &question, sizeof question, 0,
             reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != sizeof question) {
    return std::nullopt;
  }
  pollfd watched{table.descriptor(), POLLIN, 0};
  if (poll(&watched, 1, ANSWER_MILLIS) != 1) return std::nullopt;
  alignas(nlmsghdr) std::array<char, 8192> answer;
  const auto size = recv(table.descriptor(), answer.data(), answer.size(), MSG_DONTWAIT);
  if (size <= 0) return std::nullopt;

  // One message answers a question about one socket; an error or nothing says that it is unknown.
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
  if (!NLMSG_OK(header, static_cast<std::size_t>(size)) ||
      header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::nullopt;
  }
  inet_diag_msg found;
  std::memcpy(&found, NLMSG_DATA(header), sizeof found);
  if (!is_the_peer(found, local, peer) || !owner_is_known(found)) return std::nullopt;
  return found.idiag_uid;
}

std::optional<uid_t> peer_account(int socket) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return peer_account(local, peer);
}

}  // namespace base

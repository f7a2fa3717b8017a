// The Windows form of the publisher link. The tests run under Wine, which cannot start the
// Linux python3 that runs publisher.py, so scripts/test-windows starts a broker outside Wine
// (tests/support/publisher_broker.py) and names its port on 127.0.0.1 in
// QUILLMERE_PUBLISHER_BROKER. Each link is one TCP connection to it: the first line asks for a
// publisher ("start", port, root and certs folders, tab-separated, the folders as Windows
// names them); the broker starts one publisher.py for it and relays the lines both ways. The
// folders are this process's own temporary ones, which the broker finds through the Wine
// prefix's drive mapping, so files the tests serve are written here and read there.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

#include "support/publisher_link.h"

namespace quillmere::test {

namespace {

class SocketLink : public PublisherLink {
 public:
  explicit SocketLink(SOCKET s) : s_(s) {}
  ~SocketLink() override {
    // The broker closes its end once the publisher ended, so a publisher on a fixed port has
    // let it go before the next one starts.
    ::shutdown(s_, SD_SEND);
    char buf[256];
    while (receive(buf, sizeof buf, 5000) > 0) {
    }
    ::closesocket(s_);
    ::WSACleanup();
  }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      int n = ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int receive(char* buf, int size, int timeoutMs) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_, &readable);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return -1;
    int n = ::recv(s_, buf, size, 0);
    return n < 0 ? -1 : n;
  }

 private:
  SOCKET s_;
};

}  // namespace

std::unique_ptr<PublisherLink> startPublisher(const std::string& root, const std::string& certs,
                                              int port, std::string& why) {
  const char* broker = std::getenv("QUILLMERE_PUBLISHER_BROKER");
  if (broker == nullptr || *broker == '\0') {
    why =
        "QUILLMERE_PUBLISHER_BROKER is unset: run the tests through scripts/test-windows, "
        "which starts tests/support/publisher_broker.py and names its port there";
    return nullptr;
  }
  WSADATA data;
  if (int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
    why = "WSAStartup failed with " + std::to_string(rc);
    return nullptr;
  }
  // Not inherited, so that a program a test starts cannot keep the connection, and with it
  // the publisher, alive.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    why = "socket failed with " + std::to_string(::WSAGetLastError());
    ::WSACleanup();
    return nullptr;
  }
  auto link = std::make_unique<SocketLink>(s);  // closes s and ends Winsock from here on
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(std::atoi(broker)));
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    why = std::string("cannot reach the publisher broker at 127.0.0.1:") + broker + " (error " +
          std::to_string(::WSAGetLastError()) + ")";
    return nullptr;
  }
  if (!link->send("start\t" + std::to_string(port) + "\t" + root + "\t" + certs + "\n")) {
    why = "the publisher broker closed the connection";
    return nullptr;
  }
  return link;
}

}  // namespace quillmere::test

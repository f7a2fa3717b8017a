#pragma once
// The system's part of Publisher: tests/support/publisher.py started for one Publisher, and the
// line channel to it. On Linux the script is a child over pipes (publisher_linux.cpp); the
// Windows tests run under Wine, which cannot start a Linux program, so there a broker outside
// Wine starts it for each TCP connection made to it and relays the lines
// (publisher_windows.cpp, publisher_broker.py).

#include <memory>
#include <string>
#include <string_view>

namespace quillmere::test {

class PublisherLink {
 public:
  // Closes the publisher's input, upon which it exits, and waits a short while for that.
  virtual ~PublisherLink() = default;
  // Writes all of bytes to the publisher's input; false when that is closed.
  virtual bool send(std::string_view bytes) = 0;
  // Reads what the publisher wrote next into buf, waiting at most timeoutMs: the byte count,
  // 0 once it ended, -1 when nothing came in time or the read failed.
  virtual int receive(char* buf, int size, int timeoutMs) = 0;
};

// Starts publisher.py serving the folder root, with its certificates made in certs, on port
// (0: a free one). Nothing is written to it yet; its first line is "ready ...". Null, with the
// reason in why, when it cannot be started.
std::unique_ptr<PublisherLink> startPublisher(const std::string& root, const std::string& certs,
                                              int port, std::string& why);

}  // namespace quillmere::test

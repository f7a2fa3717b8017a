#pragma once
// The exchange's own class, shared by the two files that implement it: exchange.cpp drives its
// requests and their timers, exchange_answer.cpp judges each answer and copies its body. Nothing
// else includes this header; stream() (transfer/exchange.h) is the interface.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "library/digest.h"
#include "transfer/body_sink.h"
#include "transfer/client.h"
#include "transfer/response.h"

namespace quillmere {

struct progress;

// No response arrived: the cause is shown without the method and URL.
Error transferFailed(const Error& cause);
Error transferFailed(std::string cause);

// A body of unannounced length that goes on, or does not end cleanly, after the file's bytes.
inline constexpr char kExtraData[] = "publisher sent unexpected extra data";

class Exchange final : public SharedRequest {
 public:
  Exchange(const Context& scope, Client& client, OpenFile& partial, Sha256& digest, int64_t offset,
           const File& entry, progress& counters)
      : scope_(scope),
        client_(client),
        partial_(partial),
        digest_(digest),
        offset_(offset),
        size_(entry.Size),
        counters_(counters) {}

  Error run(ParsedUrl url);

 private:
  // How driving one request ended.
  struct Ending {
    bool done = false;  // libcurl finished the request; rc says how
    CURLcode rc = CURLE_OK;
    const char* timedOut = nullptr;  // which of our timers ended it, if one did
  };

  // One request and its response. Success with redirectTo_ set means: follow it.
  Error perform(const ParsedUrl& url);

  EasyHandle prepare(const std::string& url, char* errorText);

  // Runs the request on a multi handle of its own until libcurl finishes it, a callback
  // refuses it, or due() ends it.
  void drive(CURLM* multi);

  CURL* handle() const override { return easy_; }

  // After libcurl's work: whether the request ends now, by cancellation (of the caller's
  // context or by the idle timer, which cancels this exchange alone), the header or the
  // handshake timer, or a failed write of the received bytes once the publisher paused.
  bool due(Clock::time_point now) override;

  // The TCP connection is up once libcurl knows its local port; libcurl then starts the TLS
  // handshake at once, in the same call. (Its own connection times appear only when the
  // handshake is over too.)
  void noteConnected(Clock::time_point now);

  // While the TLS handshake runs on a new connection: when it must have ended. libcurl's own
  // connect limit covers the TCP set-up and the handshake together; this one is the
  // handshake's alone.
  std::optional<Clock::time_point> handshakeDeadline() const;

  // When the next timer needs looking at: the idle timer in the body, the header timer once
  // the request is sent, the handshake's during it, and soon while received bytes wait in
  // the sink.
  Clock::time_point wakeAt(Clock::time_point now) const override;

  // The error of a request that ended, success when the file's bytes are all here.
  Error conclude(const char* errorText) const;

  void fail(Error e) {
    if (failure_.ok()) failure_ = std::move(e);
  }

  static int onSend(void* self, char*, char*, int, int);

  // The answer to each request, in exchange_answer.cpp: the head's checks and the body's copy.
  static size_t onHeader(char* data, size_t size, size_t count, void* self);

  // A response tells the protocol that its host speaks. A request on the shared connection
  // that met HTTP/1 there (the host no longer offers HTTP/2) closes that connection after
  // it, since bytes that arrive on an idle HTTP/1 connection are not looked at there.
  void learnProtocol();

  // Decides about a complete response head; false stops the response (its body is not read).
  bool onHeadersDone();

  static size_t onBody(char* data, size_t size, size_t count, void* self);

  // The copy loop over one received chunk; false stops the response.
  bool take(const char* data, size_t len);

  const Context& scope_;
  Client& client_;
  OpenFile& partial_;
  Sha256& digest_;
  const int64_t offset_;
  const int64_t size_;
  progress& counters_;
  HeaderList headers_;

  CURL* easy_ = nullptr;  // the request being performed
  int requestsMade_ = 0;
  std::string currentUrl_;
  ParsedUrl redirectTo_;
  std::string probing_;           // the origin whose protocol this request is the first to learn
  std::string origin_;            // the origin of a request on the shared connection
  bool shareConnection_ = false;  // the probe's connection becomes the shared one
  Ending ending_;                 // of the request being performed
  ResponseHead head_;
  std::optional<Clock::time_point> connectedAt_;  // the TCP connection of this request
  std::optional<Clock::time_point> sentAt_;
  Error failure_;  // the first failure a callback detected

  bool inBody_ = false;
  bool announced_ = false;
  int64_t prefixLeft_ = 0;  // bytes of a resumed 200 answer still to compare
  int64_t bodyLeft_ = 0;    // bytes still to append
  Clock::time_point idleDeadline_;
  Clock::time_point lastData_;  // when body bytes last arrived
  Sha256 prefix_;
  std::optional<BodySink> sink_;
};

}  // namespace quillmere

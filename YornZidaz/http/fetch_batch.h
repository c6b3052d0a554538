#pragma once

// The agent's HTTP client: a batch of HTTPS GET requests that proceed together
// over libcurl's multi interface, driven by the thread that owns the batch.
//
// add() starts a request at once (name lookup and connection begin before it
// returns), so every request of a batch is under way before its owner waits;
// run() then moves all of them along until each has finished or a deadline on
// the clock's monotonic reading has passed. Each completion runs exactly once,
// on the thread inside run(), one at a time; a request still unfinished when
// the batch is destroyed is removed and its completion never runs, so no late
// answer reaches an owner that has moved on.
//
// Every request is ephemeral (no cookies, no cache, nothing kept on disk),
// speaks https only (a redirect is followed only to another https address),
// names itself with the User-Agent header, and fails when no data has arrived
// for `idleSeconds`, when the whole transfer takes longer than `totalSeconds`,
// or as soon as its body reaches `maxBytes` or announces that length.
//
// Threading: one thread at a time uses a batch (the one that made it, normally
// a component's serial queue); separate batches may run on separate threads.

#include "base/dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidaz {

struct FetchSettings {
  // No data for this long fails the request (the whole wait counts, connection included).
  double idleSeconds = 10;
  // The whole transfer, from add() to the last byte.
  double totalSeconds = 20;
  // A body of this many bytes or more is abandoned (also when its announced length is this).
  int64_t maxBytes = 5'000'000;
  std::string userAgent = "Vantrel Zidaz";
  // The certificates (PEM) trusted in place of the system's; none trusts the system's.
  std::optional<std::string> trustedCertificates;
};

struct FetchResponse {
  long status = 0;
  std::string body;
};

class FetchBatch {
 public:
  // None when the request failed: no connection, refused certificate, a
  // scheme other than https, a time limit, or an oversized body.
  using Completion = std::function<void(std::optional<FetchResponse>)>;

  FetchBatch(const Clock& clock, FetchSettings settings);
  FetchBatch(const FetchBatch&) = delete;
  FetchBatch& operator=(const FetchBatch&) = delete;
  ~FetchBatch();

  // Starts a GET of `url`. A URL the client refuses at once (not https, malformed)
  // completes with none during the next run().
  void add(const std::string& url, Completion completion);

  // Moves the requests along until every one has completed or the monotonic
  // reading reaches `deadline`; true when none is left.
  bool run(double deadline);

  // Whether the text is a well-formed URL with the scheme https (in any case), which a batch would fetch.
  static bool isHTTPS(const std::string& url);

  // Requests added and not completed yet.
  size_t pending() const;

 private:
  struct Transfer;
  struct Handles;

  void finish(Transfer& transfer, bool succeeded);
  void expire(double now);
  double nextExpiry() const;

  const Clock& clock_;
  const FetchSettings settings_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace zidaz

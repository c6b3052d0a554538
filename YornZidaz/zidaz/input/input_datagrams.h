#pragma once

// The checks of the sealed input datagrams, apart from any socket: opening
// with the body key, the shape of the plain text, the time windows, the stream
// senders' sequence numbers and the discrete presses' ids. One object serves
// one input channel; it is not safe to share between threads (the channel
// uses it on its own queue only).
//
// A datagram is one sealed box (12-byte nonce, ciphertext, 16-byte tag, no
// associated data) of a UTF-8 JSON object {"s": sender, "n": sequence number,
// "ts": send time, "e": event objects}. It is discrete when one of its events
// has a string "id", else a stream datagram.

#include "base/crypto.h"
#include "base/json.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zidaz {

class InputDatagrams {
 public:
  // A payload above this size is dropped before any other work.
  static constexpr size_t kMaxPayload = 16'383;
  static constexpr size_t kMaxTextCharacters = 64;  // a sender id, an event id
  static constexpr double kStreamWindow = 60;
  static constexpr double kDiscreteWindow = 10;
  static constexpr size_t kMaxDiscreteEvents = 8;
  static constexpr size_t kMaxStreamEvents = 32;
  static constexpr size_t kMaxRememberedIDs = 512;
  static constexpr size_t kMaxSenders = 32;
  static constexpr double kSenderLifetime = 300;

  // What one payload came to: dropped (not counted), or accepted (counted) with the events to
  // perform, which may be none.
  struct Verdict {
    bool accepted = false;
    JSON events = JSON::array();
  };

  explicit InputDatagrams(crypto::SealKey key) : key_(std::move(key)) {}

  // Checks one payload received at `now` (seconds since 1970).
  Verdict check(std::string_view payload, double now);

  // The ids of performed presses that are remembered, oldest first.
  const std::deque<std::string>& done() const { return done_; }
  size_t senders() const { return latest_.size(); }

 private:
  struct Latest {
    int64_t number;
    double at;
  };

  // Both move the events they keep out of the parsed list.
  Verdict checkDiscrete(JSON& events);
  Verdict checkStream(const std::string& sender, int64_t number, JSON& events, double now);
  bool takeNewID(const JSON& event);

  const crypto::SealKey key_;
  std::map<std::string, Latest, std::less<>> latest_;
  std::deque<std::string> done_;
  std::set<std::string, std::less<>> doneSet_;
};

}  // namespace zidaz

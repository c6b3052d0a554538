#include "zidaz/input/input_datagrams.h"

#include "base/text.h"

#include <cmath>

namespace zidaz {

namespace {

// At most `limit` user-perceived characters; a text of no more bytes than that needs no count.
bool withinCharacters(const std::string& text, size_t limit) {
  return text.size() <= limit || characterCount(text) <= limit;
}

const JSON* member(const JSON& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The sequence number as a whole number, cut toward zero; none when it is not finite or lies
// outside signed 64 bits, so that no conversion can overflow.
std::optional<int64_t> sequenceNumber(const JSON& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  const double whole = std::trunc(number);
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(whole);
}

bool isStreamKind(const JSON& event) {
  const JSON* kind = member(event, "t");
  if (!kind || !kind->is_string()) return false;
  const auto& name = kind->get_ref<const std::string&>();
  return name == "move" || name == "scroll";
}

bool isDiscreteKind(const JSON& event) {
  const JSON* kind = member(event, "t");
  if (!kind || !kind->is_string()) return false;
  const auto& name = kind->get_ref<const std::string&>();
  return name == "click" || name == "down" || name == "up" || name == "key";
}

}  // namespace

InputDatagrams::Verdict InputDatagrams::check(std::string_view payload, double now) {
  if (payload.size() > kMaxPayload) return {};
  // A box altered in any byte, sealed with another key or too short to be one does not open.
  std::optional<Bytes> plain = key_.open(payload);
  if (!plain) return {};
  std::optional<JSON> message = parseJSON(*plain);
  if (!message || !message->is_object()) return {};
  const JSON* sender = member(*message, "s");
  const JSON* sequence = member(*message, "n");
  const JSON* sent = member(*message, "ts");
  JSON* events = message->contains("e") ? &(*message)["e"] : nullptr;
  if (!sender || !sender->is_string() || !withinCharacters(sender->get_ref<const std::string&>(), kMaxTextCharacters))
    return {};
  if (!sequence || !sequence->is_number() || !sent || !sent->is_number() || !events || !events->is_array()) return {};
  bool discrete = false;
  for (const JSON& event : *events) {
    if (!event.is_object()) return {};
    const JSON* id = member(event, "id");
    if (id && id->is_string()) discrete = true;
  }
  const std::optional<int64_t> number = sequenceNumber(*sequence);
  if (!number) return {};
  // An old datagram replayed later is refused by its age, whatever else it carries.
  const double age = std::fabs(now - sent->get<double>());
  if (!(age < kStreamWindow)) return {};
  if (discrete) {
    if (!(age < kDiscreteWindow)) return {};
    return checkDiscrete(*events);
  }
  return checkStream(sender->get<std::string>(), *number, *events, now);
}

InputDatagrams::Verdict InputDatagrams::checkDiscrete(JSON& events) {
  Verdict verdict;
  size_t looked = 0;
  for (JSON& event : events) {
    if (looked++ == kMaxDiscreteEvents) break;
    // A press repeated in later datagrams (the device resends to beat loss) happens once.
    if (takeNewID(event)) verdict.events.push_back(std::move(event));
  }
  while (done_.size() > kMaxRememberedIDs) {
    doneSet_.erase(done_.front());
    done_.pop_front();
  }
  verdict.accepted = !verdict.events.empty();
  return verdict;
}

bool InputDatagrams::takeNewID(const JSON& event) {
  const JSON* id = member(event, "id");
  if (!id || !id->is_string()) return false;
  const auto& name = id->get_ref<const std::string&>();
  if (!withinCharacters(name, kMaxTextCharacters) || !isDiscreteKind(event)) return false;
  if (!doneSet_.insert(name).second) return false;
  done_.push_back(name);
  return true;
}

InputDatagrams::Verdict InputDatagrams::checkStream(const std::string& sender, int64_t number, JSON& events,
                                                    double now) {
  // Late or repeated motion is never replayed: only a newer number from the sender counts.
  auto known = latest_.find(sender);
  if (known != latest_.end() && known->second.number >= number) return {};
  latest_.insert_or_assign(sender, Latest{number, now});
  if (latest_.size() > kMaxSenders) {
    for (auto it = latest_.begin(); it != latest_.end();) {
      if (it->first != sender && !(it->second.at > now - kSenderLifetime)) it = latest_.erase(it);
      else ++it;
    }
  }
  Verdict verdict{.accepted = true};
  size_t looked = 0;
  for (JSON& event : events) {
    if (looked++ == kMaxStreamEvents) break;
    if (isStreamKind(event)) verdict.events.push_back(std::move(event));
  }
  return verdict;
}

}  // namespace zidaz

// The input datagram checks past the seal: the fuzzer's bytes are the plain
// text of a datagram, sealed here with the channel's key, so every input
// reaches the JSON and the checks. The rules held:
// - an accepted datagram hands on at most 8 presses or 32 moves and scrolls,
//   each an object of a kind its datagram type allows, in the order sent;
// - the very same datagram again is never accepted twice (a stream number is
//   not newer, a press id has been seen);
// - the remembered ids never exceed 512, whatever came before;
// - a box one byte short of its tag is always dropped.

#include "base/crypto.h"
#include "fuzz_check.h"
#include "zidaz/input/input_datagrams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zidaz;

constexpr double kNow = 1'700'000'000;

InputDatagrams& channel() {
  // One channel over the whole run, so that the ids and senders of earlier inputs matter.
  static InputDatagrams datagrams(*crypto::SealKey::make(std::string(32, 'k')));
  return datagrams;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto key = crypto::SealKey::make(std::string(32, 'k'));
  const std::string_view plain(reinterpret_cast<const char*>(data), size);
  const Bytes box = *key->seal(plain);
  InputDatagrams& datagrams = channel();

  const InputDatagrams::Verdict first = datagrams.check(box, kNow);
  FUZZ_CHECK(datagrams.done().size() <= InputDatagrams::kMaxRememberedIDs);
  FUZZ_CHECK(first.events.is_array());
  if (!first.accepted) FUZZ_CHECK(first.events.empty());
  bool presses = false;
  for (const JSON& event : first.events) {
    FUZZ_CHECK(event.is_object() && event.contains("t") && event["t"].is_string());
    const std::string kind = event["t"];
    const bool press = kind == "click" || kind == "down" || kind == "up" || kind == "key";
    FUZZ_CHECK(press || kind == "move" || kind == "scroll");
    presses = presses || press;
    if (press) FUZZ_CHECK(event.contains("id") && event["id"].is_string());
  }
  FUZZ_CHECK(first.events.size() <= (presses ? InputDatagrams::kMaxDiscreteEvents : InputDatagrams::kMaxStreamEvents));

  const InputDatagrams::Verdict again = datagrams.check(box, kNow);
  FUZZ_CHECK(!again.accepted);
  FUZZ_CHECK(!datagrams.check(std::string_view(box).substr(0, box.size() - 1), kNow).accepted);
  return 0;
}

#pragma once

#include "platform/pasteboard.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_mac.h"

namespace zidaz {

// The stand-in's pasteboard is the "pasteboard" section of the model
// ({"string", "concealed"}); the journal records how many characters were put
// there, never the text, which may hold a secret.
class StandInPasteboard final : public Pasteboard {
 public:
  static constexpr char kSection[] = "pasteboard";

  StandInPasteboard(StandInMac& mac, Journal& journal);

  void clearContents() override;
  void setString(const std::string& text, bool concealed) override;
  std::optional<std::string> string() const override;
  // Whether the text it holds is marked concealed.
  bool concealed() const;

 private:
  StandInMac& mac_;
  Journal& journal_;
};

}  // namespace zidaz

#include "zidaz/trust/pairing_views.h"

#include "zidaz/trust/pairing_desk.h"

namespace zidaz {

JSON pairCodeBlock(const std::string& device, const std::string& code) {
  return {
      {"view", "PairCodeBlock"},
      {"spacing", 14},
      {"rows",
       {
           {{"kind", "icon"}, {"symbol", "ipad.landscape.and.iphone"}, {"size", 30}, {"weight", "medium"},
            {"color", "accent"}, {"frame", 68}, {"circle", "accent"}, {"circleOpacity", 0.12}},
           {{"kind", "text"}, {"text", "\u201C" + device + "\u201D wants to pair"}, {"style", "title2"},
            {"weight", "semibold"}},
           {{"kind", "text"}, {"text", "Pair only if your iPad/iPhone shows this same number."}, {"style", "callout"},
            {"color", "mutedInk"}},
           {{"kind", "code"}, {"text", code}, {"size", 46}, {"design", "rounded"}, {"weight", "bold"},
            {"monospacedDigits", true}, {"tracking", 2}, {"verticalPadding", 10}, {"fill", "paleFill"},
            {"cornerRadius", 16}},
           {{"kind", "buttons"},
            {"spacing", 12},
            {"buttons",
             {{{"title", "Don\u2019t Pair"}, {"look", "normal"}, {"key", "escape"}, {"action", "deny"}},
              {{"title", "Pair"}, {"look", "main"}, {"key", "return"}, {"action", "approve"}}}}},
           {{"kind", "text"},
            {"text", "The iPad/iPhone can then control this Mac: volume, brightness, windows and anything else you allow."},
            {"style", "caption"},
            {"color", "mutedInk"}},
       }},
  };
}

JSON pairApprovalView(const PairingDesk& desk) {
  JSON content = desk.current()
                     ? pairCodeBlock(desk.current()->device, desk.current()->code)
                     : JSON{{"view", "Text"}, {"text", kNobodyAsking}, {"color", "mutedInk"}};
  return {{"view", "PairApprovalView"}, {"spacing", 16}, {"padding", 28},  {"width", 400},
          {"card", {{"cornerRadius", 26}}}, {"outerPadding", 18}, {"look", "window"}, {"content", content}};
}

}  // namespace zidaz

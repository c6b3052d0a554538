#pragma once

// The state report: what the paired device shows of the Mac right now, one
// row per key, each written only when its component is part of the agent.

#include "base/json.h"
#include "zidaz/hubs/hub.h"

#include <limits>
#include <optional>
#include <span>

namespace zidaz {

struct ReportKey {
  const char* key;
  Component needs;
  JSON (*value)(const Hub&);
  // Keys taken from one reading: `key` names them, separated by spaces, and `values` writes them.
  void (*values)(const Hub&, JSONObject& report) = nullptr;
};

std::span<const ReportKey> reportTable();

// The state report (main queue).
JSONObject stateReport(const Hub& hub);

// The health tip beside the vitals: the first finding of the check-up, at most
// 30 s old, gathered on the work queue while the report goes out without it.
class HealthTip {
 public:
  static constexpr double kLifetime = 30;

  // The vitals with "tip" when there is one; starts a refresh when the tip is stale (main queue).
  JSON vitalsWithTip(const Hub& hub);

 private:
  void refresh(const Hub& hub, const JSON& vitals);

  std::optional<JSON> tip_;
  double tipAt_ = -std::numeric_limits<double>::infinity();
  bool busy_ = false;
};

}  // namespace zidaz

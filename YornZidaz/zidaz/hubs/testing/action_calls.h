#pragma once

// Actions as a verified request hands them to the agent, for the hub tests that
// drive the agent on the manual dispatcher.

#include "base/dispatch.h"
#include "base/json.h"
#include "http/http_message.h"
#include "zidaz/zidaz.h"

#include <gtest/gtest.h>

#include <optional>

namespace zidaz::testing {

// The reply to POST "/v1/action", after `settle` seconds when the action waits that long (and not before).
inline std::optional<HTTPResponse> settledAction(Zidaz& agent, ManualDispatcher& dispatcher, const JSON& body,
                                                 double settle = 0) {
  std::optional<HTTPResponse> answer;
  HTTPRequest request{"POST", "/v1/action", {}, body.dump()};
  agent.handleAuthenticated(request, "/v1/action", {}, [&](HTTPResponse response) { answer = std::move(response); });
  dispatcher.runUntilIdle();
  if (settle > 0) {
    EXPECT_FALSE(answer) << "replied before its settling delay";
    dispatcher.advance(settle - 0.01);
    EXPECT_FALSE(answer) << "replied before its settling delay";
    dispatcher.advance(0.01);
  }
  return answer;
}

// The reply's body as JSON; null without a reply.
inline JSON replyJSON(const std::optional<HTTPResponse>& response) {
  return response ? parseJSON(response->body).value_or(JSON()) : JSON();
}

}  // namespace zidaz::testing

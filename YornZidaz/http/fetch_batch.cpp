#include "http/fetch_batch.h"

#include "base/curl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <string_view>
#include <utility>
#include <vector>

namespace zidaz {

namespace {

// Handles exist only once the library is open.
struct EasyCleanup {
  void operator()(CURL* easy) const { Curl::get()->easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { Curl::get()->multi_cleanup(multi); }
};

}  // namespace

struct FetchBatch::Transfer {
  std::unique_ptr<CURL, EasyCleanup> easy;
  Completion completion;
  const Clock* clock = nullptr;
  int64_t maxBytes = 0;
  std::string body;
  double started = 0;
  double lastData = 0;
  bool inMulti = false;
  bool oversized = false;

  // Every byte that arrives, head or body, counts as data for the idle limit.
  static size_t onHeader(char*, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastData = transfer.clock->monotonic();
    return size * count;
  }

  // Returning less than was offered aborts the transfer: the body stops here, not after it was read whole.
  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer.lastData = transfer.clock->monotonic();
    if (static_cast<int64_t>(transfer.body.size() + bytes) >= transfer.maxBytes) {
      transfer.oversized = true;
      return 0;
    }
    transfer.body.append(data, bytes);
    return bytes;
  }
};

struct FetchBatch::Handles {
  // Without the library there is no multi handle, and every transfer fails at once.
  const Curl* curl = Curl::get();
  std::unique_ptr<CURLM, MultiCleanup> multi{curl ? curl->multi_init() : nullptr};
  std::list<std::unique_ptr<Transfer>> transfers;
};

FetchBatch::FetchBatch(const Clock& clock, FetchSettings settings)
    : clock_(clock), settings_(std::move(settings)), handles_(std::make_unique<Handles>()) {}

FetchBatch::~FetchBatch() {
  // Unfinished transfers are taken out of the multi handle before either is cleaned up; no completion runs.
  for (auto& transfer : handles_->transfers)
    if (transfer->inMulti) handles_->curl->multi_remove_handle(handles_->multi.get(), transfer->easy.get());
  handles_->transfers.clear();
}

bool FetchBatch::isHTTPS(const std::string& url) {
  const Curl* curl = Curl::get();
  return curl && curl->urlPart(url, CURLUPART_SCHEME) == "https";  // libcurl gives the scheme in lower case
}

size_t FetchBatch::pending() const { return handles_->transfers.size(); }

void FetchBatch::add(const std::string& url, Completion completion) {
  auto transfer = std::make_unique<Transfer>();
  transfer->completion = std::move(completion);
  transfer->clock = &clock_;
  transfer->maxBytes = settings_.maxBytes;
  transfer->started = transfer->lastData = clock_.monotonic();
  const Curl* curl = handles_->curl;
  if (handles_->multi) transfer->easy.reset(curl->easy_init());
  CURL* easy = transfer->easy.get();
  if (easy) {
    curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl->easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // https only, also after a redirect: a feed must not be moved to plain http (or file:) behind the user's back.
    curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl->easy_setopt(easy, CURLOPT_USERAGENT, settings_.userAgent.c_str());
    // A body that announces maxBytes or more never starts; one that grows that far is cut in onBody.
    curl->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.maxBytes - 1));
    curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl->easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // The limits are kept on the batch's clock (expire()); libcurl's own time-out only backs them up.
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(settings_.totalSeconds * 1000)) + 1000);
    if (settings_.trustedCertificates) {
      curl_blob blob{const_cast<char*>(settings_.trustedCertificates->data()), settings_.trustedCertificates->size(),
                     CURL_BLOB_COPY};
      curl->easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    transfer->inMulti = curl->multi_add_handle(handles_->multi.get(), easy) == CURLM_OK;
  }
  handles_->transfers.push_back(std::move(transfer));
  // Starts the name lookup and connection now, so the request is under way before the owner waits.
  int running = 0;
  if (handles_->multi) curl->multi_perform(handles_->multi.get(), &running);
}

void FetchBatch::finish(Transfer& transfer, bool succeeded) {
  auto it = std::find_if(handles_->transfers.begin(), handles_->transfers.end(),
                         [&](const auto& candidate) { return candidate.get() == &transfer; });
  if (it == handles_->transfers.end()) return;
  std::unique_ptr<Transfer> done = std::move(*it);
  handles_->transfers.erase(it);
  std::optional<FetchResponse> response;
  if (done->inMulti) {
    handles_->curl->multi_remove_handle(handles_->multi.get(), done->easy.get());
    if (succeeded && !done->oversized) {
      long status = 0;
      handles_->curl->easy_getinfo(done->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      response = FetchResponse{status, std::move(done->body)};
    }
  }
  done->easy.reset();
  if (done->completion) done->completion(std::move(response));
}

void FetchBatch::expire(double now) {
  std::vector<Transfer*> late;
  for (auto& transfer : handles_->transfers) {
    if (!transfer->inMulti || now - transfer->lastData >= settings_.idleSeconds ||
        now - transfer->started >= settings_.totalSeconds)
      late.push_back(transfer.get());
  }
  for (Transfer* transfer : late) finish(*transfer, false);
}

double FetchBatch::nextExpiry() const {
  double next = std::numeric_limits<double>::infinity();
  for (const auto& transfer : handles_->transfers)
    next = std::min({next, transfer->lastData + settings_.idleSeconds, transfer->started + settings_.totalSeconds});
  return next;
}

bool FetchBatch::run(double deadline) {
  CURLM* multi = handles_->multi.get();
  const Curl* curl = handles_->curl;
  while (!handles_->transfers.empty()) {
    int running = 0;
    if (multi) curl->multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = multi ? curl->multi_info_read(multi, &left) : nullptr) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const bool succeeded = message->data.result == CURLE_OK;
      if (transfer) finish(*transfer, succeeded);
    }
    const double now = clock_.monotonic();
    expire(now);
    if (handles_->transfers.empty()) break;
    if (now >= deadline) return false;
    double wait = std::min(deadline, nextExpiry()) - now;
    long curlWait = -1;
    curl->multi_timeout(multi, &curlWait);
    if (curlWait >= 0) wait = std::min(wait, curlWait / 1000.0);
    const int milliseconds = static_cast<int>(std::clamp(std::ceil(wait * 1000), 0.0, 1000.0));
    curl->multi_poll(multi, nullptr, 0, milliseconds, nullptr);
  }
  return true;
}

}  // namespace zidaz

#include "controls/external_display.h"

#include <algorithm>
#include <cmath>

namespace zidaz {

namespace {

constexpr char kServiceName[] = "DCPAVServiceProxy";
constexpr char kExternal[] = "External";

}  // namespace

AVService* ExternalDisplay::service() {
  if (service_) return service_.get();
  if (!i2c_.hasCreate()) return nullptr;
  for (const auto& entry : i2c_.registryEntries()) {
    // Each monitor has its own entry: a service made for another display would carry this one's brightness there.
    if (entry.registryName != kServiceName || entry.location != kExternal || entry.display != display_) continue;
    if (auto made = i2c_.makeService(entry)) {
      service_ = std::move(made);
      return service_.get();
    }
  }
  return nullptr;
}

std::optional<ddc::VCPReading> ExternalDisplay::readVCP(uint8_t feature) {
  AVService* channel = service();
  if (!channel || !i2c_.hasRead() || !i2c_.hasWrite()) return std::nullopt;
  const auto request = ddc::getVCPRequest(feature);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (channel->writeI2C(ddc::kChip, ddc::kDataAddress, request) != 0) {
      dispatcher_.sleep(kRetryWait);
      continue;
    }
    // The monitor needs this long to prepare its reply; a read sooner gets the null message.
    dispatcher_.sleep(kReplyWait);
    std::array<uint8_t, ddc::kReplySize> reply{};
    if (channel->readI2C(ddc::kChip, ddc::kDataAddress, reply) != 0) {
      dispatcher_.sleep(kRetryWait);
      continue;
    }
    auto checked = ddc::checkGetVCPReply(reply, feature);
    if (checked.fault == ddc::CheckedReply::Fault::notTheAnswer) {
      dispatcher_.sleep(kRetryWait);
      continue;
    }
    if (checked.fault == ddc::CheckedReply::Fault::badValues) continue;
    return checked.reading;
  }
  return std::nullopt;
}

bool ExternalDisplay::writeVCP(uint8_t feature, uint16_t value) {
  AVService* channel = service();
  if (!channel || !i2c_.hasWrite()) return false;
  const auto message = ddc::setVCPMessage(feature, value);
  // Sent twice, as monitors drop a message now and then; each write is followed by the pause they need.
  bool sent = false;
  for (int copy = 0; copy < 2; ++copy) {
    sent = channel->writeI2C(ddc::kChip, ddc::kDataAddress, message) == 0 || sent;
    dispatcher_.sleep(kWriteWait);
  }
  return sent;
}

void ExternalDisplay::refresh() {
  if (auto reading = readVCP(ddc::kBrightness)) {
    cached_ = Cached{reading->current, reading->maximum, now()};
    lastFailure_.reset();
  } else {
    lastFailure_ = now();
  }
}

std::optional<int> ExternalDisplay::brightness() {
  const bool stale = !cached_ || now() - cached_->at > kCacheLifetime;
  if (stale && (!lastFailure_ || now() - *lastFailure_ >= kFailurePause)) refresh();
  if (!cached_ || cached_->maximum <= 0) return std::nullopt;
  return static_cast<int>(std::lround(static_cast<double>(cached_->value) / cached_->maximum * 100));
}

bool ExternalDisplay::setBrightness(int percent) {
  if (!cached_) refresh();
  if (!cached_ || cached_->maximum <= 0) return false;
  const int value = static_cast<int>(std::lround(cached_->maximum * std::clamp(percent, 0, 100) / 100.0));
  if (!writeVCP(ddc::kBrightness, static_cast<uint16_t>(value))) return false;
  cached_ = Cached{value, cached_->maximum, now()};
  return true;
}

std::optional<std::pair<int, int>> ExternalDisplay::rawBrightness() {
  refresh();
  if (!cached_) return std::nullopt;
  return std::make_pair(cached_->value, cached_->maximum);
}

ExternalDisplay& ExternalDisplays::enter(DisplayID display, const std::vector<DisplayID>& online) {
  std::erase_if(displays_, [&](const auto& known) {
    return std::find(online.begin(), online.end(), known.first) == online.end();
  });
  return displays_.try_emplace(display, display, i2c_, dispatcher_).first->second;
}

size_t ExternalDisplays::count() const {
  std::lock_guard queue(queue_);
  return displays_.size();
}

}  // namespace zidaz

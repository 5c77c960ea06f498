/*
 * Reads, updates and rewrites history.json, an object from day to that day's peak percentage.
 * load_history_at turns the file into the object, or an empty one plus an unreadable flag when the
 * file exists but cannot be used. record_peak does a full read, change and replace of the file
 * under its mutex, so overlapping calls apply one after another. Before it replaces an unreadable
 * file, record_peak keeps that file aside.
 */
#include "store/history.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "store/data_dir.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostDays = 420;
constexpr std::size_t kDaysAfterTrim = 400;
constexpr std::size_t kDayLength = 10;

LoadedFile<History> load_history_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as present, so a link that cannot be read is still
  // marked unreadable rather than missing.
  const bool present = fs::exists(fs::symlink_status(path, ec));
  const auto bytes = read_file(path);
  if (!bytes) {
    return {History::object(), present};
  }
  // Bytes that are not UTF-8, or JSON that is not an object, count as unreadable, so the next
  // write keeps them aside instead of overwriting them.
  if (!is_valid_utf8(*bytes)) {
    return {History::object(), true};
  }
  auto doc = parse_json_document(*bytes);
  if (!doc || !doc->value.is_object()) {
    return {History::object(), true};
  }
  return {std::move(doc->value), false};
}

}  // namespace

History load_history() {
  return load_history_at(history_path()).value;
}

std::optional<std::string> today() {
  const auto output = run_and_capture("date", {"+%Y-%m-%d"});
  if (!output) {
    return std::nullopt;
  }
  const std::string decoded = utf8_lossy(*output);
  const std::string_view day = trim(decoded);
  if (day.size() != kDayLength) {
    return std::nullopt;
  }
  return std::string(day);
}

double peak_percent(const Store& store) {
  double peak = 0.0;
  for (const auto& [id, runtime] : store.runtime_by_id) {
    if (!runtime.usage || !runtime.usage->is_object()) {
      continue;
    }
    const auto it = runtime.usage->find("session_percent");
    if (it != runtime.usage->end() && it->is_number()) {
      peak = std::max(peak, it->get<double>());
    }
  }
  return peak;
}

void HistoryRecorder::record_peak(std::string_view day, double peak) {
  const std::lock_guard hold(mutex_);
  LoadedFile<History> history = load_history_at(history_path());
  History& days = history.value;
  const std::string key(day);
  const auto entry = days.find(key);
  const bool has_entry = entry != days.end();
  const double stored = has_entry && entry->is_number() ? entry->get<double>() : 0.0;
  // If the day has stored 37 and the peak is 36.6, nothing is written. If the peak is 37.4,
  // round(37.4) writes 37 again.
  if (has_entry && !(peak > stored)) {
    return;
  }
  days[key] = std::round(std::max(peak, stored));
  if (days.size() > kMostDays) {
    // Keys sort bytewise, which for days is date order: the earliest go first.
    auto cut = days.begin();
    // With 421 days the cut moves 21 entries forward, so 400 remain. Trimming only happens on a
    // call that writes.
    std::advance(cut, static_cast<std::ptrdiff_t>(days.size() - kDaysAfterTrim));
    days.erase(days.begin(), cut);
  }
  const fs::path path = history_path();
  if (history.unreadable) {
    keep_unreadable(path);
  }
  static_cast<void>(replace_file(path, to_compact(days), 0666));
}

}  // namespace velmora

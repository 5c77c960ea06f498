#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "store/loaded_file.hpp"
#include "store/store.hpp"

namespace velmora {

// history.json: a JSON object from a local day (YYYY-MM-DD) to that day's highest 5-hour
// percentage over all accounts, written compact with its keys sorted.
using History = Json;

// The history as stored; an empty object when the file is missing or fails to read.
History load_history();

// The local day as `date +%Y-%m-%d` (found through PATH) prints it, trimmed; none when the
// command fails or its output is not exactly 10 bytes.
std::optional<std::string> today();

// The highest `session_percent` of any account's usage view, 0.0 when there is none. Called with
// the Store's lock held.
double peak_percent(const Store& store);

// Records the day's peak in history.json. One recorder serves the whole process, so that two
// refresh passes that overlap update the file one after the other and a later write never puts
// back a lower value than an earlier one wrote.
class HistoryRecorder {
 public:
  // Writes the day's entry when it is missing or when `peak` is higher than the stored value;
  // the entry becomes the larger value rounded half away from zero. Once the history holds more
  // than 420 days, the earliest are dropped until 400 remain. Failures are ignored.
  void record_peak(std::string_view day, double peak);

 private:
  std::mutex mutex_;
};

}  // namespace velmora

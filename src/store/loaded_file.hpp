#pragma once

namespace velmora {

// What a reader of one of the data files gives: the value to use (the fallback when the file
// failed to read), and whether the file exists but could not be read, was not UTF-8 or did not
// hold a valid value. Such a file is kept aside before it is next replaced.
template <typename T>
struct LoadedFile {
  T value;
  bool unreadable = false;
};

}  // namespace velmora

// A GLib, GTK, ATK or WebKit critical logged in a test process fails the test that is running:
// such a message marks a call the library refused, which a passing test must not hide.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace velmora::testing {
namespace {

std::string field_text(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, key) == 0 && fields[i].value != nullptr) {
      return fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                  : std::string(static_cast<const char*>(fields[i].value),
                                                static_cast<std::size_t>(fields[i].length));
    }
  }
  return {};
}

GLogWriterOutput fail_on_critical(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer data) {
  if ((level & G_LOG_LEVEL_CRITICAL) != 0) {
    // Also from the desktop's own thread: GoogleTest records failures from any thread.
    ADD_FAILURE() << "critical logged: " << field_text(fields, count, "GLIB_DOMAIN") << ": "
                  << field_text(fields, count, "MESSAGE");
  }
  return g_log_writer_default(level, fields, count, data);
}

// Before any test and any library has logged: GLib takes a writer only once, before the first
// message.
[[maybe_unused]] const bool kWriterInstalled =
    (g_log_set_writer_func(fail_on_critical, nullptr, nullptr), true);

}  // namespace
}  // namespace velmora::testing

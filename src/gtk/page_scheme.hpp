#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace velmora {
struct Bundle;
}

namespace velmora::gtk {

// The one origin every page is loaded from.
inline constexpr std::string_view kPageScheme = "velmora";
inline constexpr std::string_view kPageHost = "localhost";

// "velmora://localhost/" followed by the page's path.
std::string page_url(std::string_view page);

// True for an address of the application's own origin.
bool is_app_origin(std::string_view uri);

// Answers every request of the web context's pages for the application's scheme from the
// embedded web files, pages with their content security policy. Requests for any other host of
// the scheme fail. Registers the scheme as secure and local, so only the application's own pages
// can load it. `bundle` must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const Bundle& bundle);

}  // namespace velmora::gtk

/*
 * Serves the application's URI scheme for a web context. Each request is checked against the one
 * origin, answered from the bundle through serve_page with its status, MIME type and optional
 * content security policy, or failed with a not-found error. page_url and is_app_origin build and
 * test addresses of that origin.
 */
#include "gtk/page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "bundle/bundle.hpp"
#include "bundle/page_server.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/signal.hpp"

namespace velmora::gtk {

namespace {

std::string origin_prefix() {
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/";
}

// Every failure is reported as G_IO_ERROR_NOT_FOUND carrying the given text.
void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& bundle = *static_cast<const Bundle*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_origin(uri)) {
    fail_request(request, "no such page: " + uri);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the empty path.
  auto page = serve_page(bundle, path != nullptr ? path : "");
  if (!page) {
    fail_request(request, page.error().text);
    return;
  }
  // The stream keeps the body alive through the bytes it holds.
  auto* body = new std::string(std::move(page->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  // The reason phrase is "OK" whatever status serve_page returned.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page->status), "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page->mime_type.c_str());
  if (page->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 page->content_security_policy->c_str());
  }
  // The Content-Type header repeats the response's content type, and the policy header is set only
  // when the page has one.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string page_url(std::string_view page) {
  // Leading slashes are stripped so that "/index.html" and "//index.html" both give
  // ".../localhost/index.html".
  while (!page.empty() && page.front() == '/') {
    page.remove_prefix(1);
  }
  return origin_prefix() + std::string(page);
}

bool is_app_origin(std::string_view uri) {
  return uri.starts_with(origin_prefix());
}

void register_page_scheme(WebKitWebContext* web_context, const Bundle& bundle) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        // guarded keeps an exception from unwinding through WebKit's frame.
        guarded("page request", [&] { answer_request(request, data); });
      },
      const_cast<Bundle*>(&bundle), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace velmora::gtk

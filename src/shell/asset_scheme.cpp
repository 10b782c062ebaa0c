// The "velto://localhost/" scheme: every request of a window answered from the embedded
// assets, with the content type set both on the response and in its headers (the page's
// fetch() sees only the headers) and the content security policy on pages.
#include <libsoup/soup.h>

#include "shell/desktop_shell.hpp"

namespace velto::shell {
namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

void finish(WebKitURISchemeRequest* request, webui::AssetResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), reason_phrase(response.status));
  webkit_uri_scheme_response_set_content_type(reply, response.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
  if (!response.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", response.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  webui::AssetResponse response;
  if (host != nullptr && std::string_view(host) == "localhost") {
    response = webui::serve_asset(shell->context(), g_uri_get_path(uri));
  } else {
    response.mime = "text/plain; charset=utf-8";
    response.body = "not found";
  }
  if (uri != nullptr) g_uri_unref(uri);
  finish(request, std::move(response));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, DesktopShell& shell) {
  webkit_web_context_register_uri_scheme(web_context, "velto", on_request, &shell, nullptr);
}

}  // namespace velto::shell

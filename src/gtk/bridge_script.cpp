/*
 * Produces the script text sent to pages and reads the calls that pages post. The core bridge is a
 * template whose placeholders are filled from the shared name constants, so the page's global
 * object, message handler and drag attribute match the native side. script_json is how values are
 * embedded in script text, here for the version and for event names and payloads. parse_page_call
 * and answer_text are the two ends of one call: a posted JSON message becomes a PageCall, and its
 * result goes back as an envelope that the bridge's invoke unpacks.
 */
#include "gtk/bridge_script.hpp"

#include "bundle/bundle.hpp"

namespace velmora::gtk {

namespace {

// `@GLOBAL@`, `@HANDLER@` and `@DRAG@` are replaced by the names of the global bridge object,
// the message handler and the drag-region attribute, `@VERSION@` by the package version as a
// script value.
constexpr std::string_view kCoreBridgeTemplate = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@GLOBAL@')) {
    return;
  }
  var messages = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers['@HANDLER@'];
  if (!messages) {
    return;
  }
  var post = messages.postMessage.bind(messages);
  var listeners = new Map();
  var nextListener = 1;

  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({cmd: String(name), args: args === undefined ? {} : args});
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) {
        return answer.value;
      }
      throw answer.error;
    });
  }

  function listen(event, handler) {
    var id = nextListener++;
    var name = String(event);
    listeners.set(id, {event: name, handler: handler});
    return invoke('plugin:event|listen', {event: name, handler: id}).then(function () {
      return function () {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', {event: name, eventId: id});
      };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    listeners.forEach(function (listener, id) {
      if (listener.event !== event) {
        return;
      }
      try {
        listener.handler({event: event, id: id, payload: payload});
      } catch (e) {
        console.error(e);
      }
    });
  }

  var bridge = {invoke: invoke, listen: listen, version: @VERSION@};
  Object.defineProperty(bridge, '__emit', {value: emit});
  Object.defineProperty(window, '@GLOBAL@', {value: Object.freeze(bridge)});

  // A press of the primary button on a drag region itself (not on what it holds) moves the
  // window; a double press toggles its maximised state.
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element) ||
        !e.target.hasAttribute('@DRAG@')) {
      return;
    }
    e.preventDefault();
    var command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                 : 'plugin:window|start_dragging';
    invoke(command, {}).catch(function () {});
  }, true);
})();
)js";

// Searching resumes just past the inserted text, so a replacement is never scanned again, even if
// it contains `from`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// The version goes through script_json, so it lands as a quoted string literal: "1.2.0" yields
// version: "1.2.0".
std::string core_bridge_script(std::string_view version) {
  std::string script(kCoreBridgeTemplate);
  replace_all(script, "@GLOBAL@", kBridgeGlobalObject);
  replace_all(script, "@HANDLER@", kMessageHandlerName);
  replace_all(script, "@DRAG@", kDragRegionAttribute);
  replace_all(script, "@VERSION@", script_json(Json(std::string(version))));
  return script;
}

std::string script_json(const Json& value) {
  const std::string compact = to_compact(value);
  std::string out;
  out.reserve(compact.size());
  // Outside strings JSON has none of these characters, so each can be escaped wherever it is.
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
      out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The existence check makes a page without the bridge ignore the event instead of throwing. For
// event "tick" with payload 3, the text ends in .__emit("tick", 3);
std::string event_script(std::string_view event, const Json& payload) {
  return "window['" + std::string(kBridgeGlobalObject) + "'] && window['" +
         std::string(kBridgeGlobalObject) + "'].__emit(" + script_json(Json(std::string(event))) +
         ", " + script_json(payload) + ");";
}

// A failure sends only its text as `error`, which the page's invoke throws, so it becomes the
// rejection value.
std::string answer_text(const Result<Json>& answer) {
  Json envelope = Json::object();
  if (answer) {
    envelope["ok"] = true;
    envelope["value"] = *answer;
  } else {
    envelope["ok"] = false;
    envelope["error"] = answer.error().text;
  }
  return to_compact(envelope);
}

// Members other than cmd and args are accepted and ignored.
Result<PageCall> parse_page_call(std::string_view message) {
  auto parsed = parse_json_document(message);
  if (!parsed) {
    return parsed.error();
  }
  const Json& value = parsed->value;
  if (!value.is_object() || !value.contains("cmd") || !value["cmd"].is_string() ||
      !value.contains("args") || !value["args"].is_object()) {
    return fail("a bridge call needs a text `cmd` and an object `args`");
  }
  PageCall call;
  call.name = value["cmd"].get<std::string>();
  call.args.value = value["args"];
  // Repeated keys inside the arguments keep their place, relative to the argument object.
  for (const auto& pointer : parsed->repeated_keys) {
    if (pointer.rfind("/args/", 0) == 0) {
      call.args.repeated_keys.insert(pointer.substr(5));
    }
  }
  return call;
}

}  // namespace velmora::gtk

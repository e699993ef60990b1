#include "bridge/jsvm_script.h"

namespace panehost::bridge {

std::string_view JsVmUserScript() {
  // The handlers (and the text helpers) are looked up at injection time,
  // before page script runs, and the object is frozen and non-configurable
  // so a page cannot swap its functions underneath other frames' code.
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  // The host's answer settles the promise postMessage gives: a text that
  // could not be handed to the parent rejects it, saying why.
  var post = function (name, args) {
    var handler = handlers[name];
    return handler ? handler.postMessage(args) : undefined;
  };
  // The engine hands a text to the host as UTF-8, cut short at the first
  // unpaired surrogate; each one becomes U+FFFD here so the rest arrives.
  var wellFormed = String.prototype.toWellFormed ? Function.prototype.call.bind(String.prototype.toWellFormed)
    : function (s) {
      return s.replace(/[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]/g,
                       function (m) { return m.length === 2 ? m : '\ufffd'; });
    };
  var text = function (v) { return wellFormed(v === undefined || v === null ? '' : String(v)); };
  var int32 = function (v) { return Number(v) | 0; };
  var vm = Object.freeze({
    getJson: function (aJson) { return post('JSContextSendJson', [text(aJson)]); },
    setJson: function (aJson) { return post('JSContextGetJson', [text(aJson)]); },
    setCaption: function (aCaption) { post('JSContextSetCaption', [text(aCaption)]); },
    setClose: function () { post('JSContextSetClose', []); },
    setSize: function (x, y) { post('JSContextSetSize', [int32(x), int32(y)]); }
  });
  Object.defineProperty(window, 'JS_VM', { value: vm, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return kScript;
}

}  // namespace panehost::bridge

// Fuzz target of the control listener's request handling: the input is what
// a client sent. It goes through the search for the end of the headers, the
// parse of the request line and headers, the decision on the request (Host,
// token, Origin and Referer, the query values and their checks, the redirect
// target) and, for an accepted request, the argument list and the reply.
// Besides memory errors it stops on a broken promise: an accepted request
// with a value of more than 511 characters or with a control character, or a
// redirect reply whose Location could add a header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decoder/http_control.h"

namespace {

ControlConfig Config() {
  ControlConfig c;
  c.port = 3696;
  c.token = "0123456789abcdef0123456789abcdef";
  c.webHosts = ParseWebHosts("web.example:8080 portal.example [::1]:81");
  return c;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t Lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n' || c == '\r';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ControlConfig config = Config();
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t block = HeaderBlockLength(text);
  if (block == 0) block = text.size();
  if (block > size_t(kControlRequestLimit)) return 0;
  const std::string head = text.substr(0, block);

  HttpRequestHead parsed;
  ParseRequestHead(head, &parsed);
  (void)GetQueryValue(parsed.target, "fpath");

  const ControlDecision d = DecideControlRequest(head, config);
  if (d.action != ControlAction::kPlayArguments && d.action != ControlAction::kPlayFile) return 0;
  for (const std::string& v : d.values.value) {
    Check(v.size() <= size_t(kControlArgumentSize - 1));
    for (unsigned char c : v) Check(c >= 0x20 && c != 0x7f);
  }
  Check(RedirectTargetAllowed(d.redirect, config));
  // Seven lines of status and headers, the blank line and the body.
  Check(Lines(ControlReplyRedirect(d.redirect)) == 2 * 8);
  const auto list = d.action == ControlAction::kPlayFile ? BuildFileArguments(d.values[kKeyFpath])
                                                          : BuildControlArguments(d.values, d.values[kKeySip]);
  Check(list.size() == 3 || list.size() == 18 || list.size() == 28 || list.size() == 30 || list.size() == 32);
  return 0;
}

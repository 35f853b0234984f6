/*
 * Builds a short XML message in one growing string: Reset puts the declaration and the opening
 * body tag into text_, and the other calls append to it in the order they are made. OpenElement
 * leaves its tag unfinished, so the attributes must follow at once and CloseEmptyElement must end
 * it. Finish adds the closing body tag to a copy, which the HTTP forms put behind their headers.
 * BuildEncryptedLogin wraps an enciphered message by the same calls, and XmlEscapeString borrows
 * the XML document class for its escaping.
 */
#include "foundation/xml_message.h"

#include <cstdio>
#include <cstring>

#include "foundation/message_cipher.h"
#include "foundation/xml_document.h"

namespace {
const char kMessageStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";

bool StartsReference(const char* p) {
  // p points at '&'.
  if (p[1] == '#') return true;
  // Each name carries its semicolon, so "&amp;" counts as a reference while "&ampx" does not.
  static const char* const kNames[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
  for (const char* n : kNames)
    if (std::strncmp(p + 1, n, std::strlen(n)) == 0) return true;
  return false;
}

std::string EscapeAttributeValue(const char* value) {
  std::string out;
  for (const char* p = value ? value : ""; *p; ++p) {
    switch (*p) {
      // "a & b" becomes "a &amp; b", while "a &lt; b" keeps its '&' unchanged.
      case '&': out += StartsReference(p) ? "&" : "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

std::string IntText(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return buf;
}
}  // namespace

XmlMessage::XmlMessage() { Reset(); }

void XmlMessage::Reset() {
  text_ = kMessageStart;
  open_.clear();
}

void XmlMessage::OpenElement(const char* name) {
  text_ += '<';
  text_ += name ? name : "";
}

void XmlMessage::AddAttribute(const char* name, const char* value) {
  text_ += ' ';
  text_ += name ? name : "";
  text_ += "=\"";
  text_ += EscapeAttributeValue(value);
  text_ += '"';
}

void XmlMessage::AddIntAttribute(const char* name, int value) { AddAttribute(name, IntText(value).c_str()); }

void XmlMessage::CloseEmptyElement() { text_ += " />"; }

void XmlMessage::OpenContentElement(const char* name) {
  // Only one name is kept, so content elements cannot be nested: a second open before the close
  // replaces the first name.
  open_ = name ? name : "";
  text_ += "<" + open_ + ">";
}

void XmlMessage::CloseContentElement() {
  text_ += "</" + open_ + ">";
  open_.clear();
}

void XmlMessage::AddTextElement(const char* name, const char* text) {
  std::string n = name ? name : "";
  text_ += "<" + n + ">" + (text ? text : "") + "</" + n + ">";
}

void XmlMessage::AddIntElement(const char* name, int value) { AddTextElement(name, IntText(value).c_str()); }

void XmlMessage::AddError(int code, const char* text) {
  OpenElement("error");
  AddIntAttribute("code", code);
  AddAttribute("str", text);
  CloseEmptyElement();
}

std::string XmlMessage::Finish() const { return text_ + "</body>"; }

std::string XmlMessage::FinishAndReset() {
  std::string s = Finish();
  Reset();
  return s;
}

std::string XmlMessage::FinishAsHttpResponse(bool reset) {
  std::string body = Finish();
  // Content-Length counts the bytes of the whole body, declaration and closing tag included, so
  // the body must be finished before the headers are put together.
  std::string s = "HTTP/1.1 200 OK\r\nContent-Length: " + IntText(static_cast<int>(body.size())) +
                  "\r\nContent-Type: text/xml\r\n\r\n" + body;
  // The response already holds its own copy of the text, so the message can be cleared here.
  if (reset) Reset();
  return s;
}

std::string XmlMessage::FinishAsHttpPost(const char* host, const char* script) const {
  std::string body = Finish();
  return std::string("POST /ls/") + (script ? script : "kvt_inform.php") + " HTTP/1.1\r\nHost: " +
         (host ? host : "127.0.0.1") + "\r\nContent-Length: " + IntText(static_cast<int>(body.size())) +
         "\r\nContent-Type: text/xml\r\n\r\n" + body;
}

std::string BuildEncryptedLogin(const std::string& message, const char* keyText, const char* login,
                                const int64_t* time) {
  XmlMessage m;
  m.OpenElement("encrypted");
  m.AddAttribute("enc_data", EncryptMessage(message, keyText, time).c_str());
  // Escaped here; AddAttribute leaves the references it finds as they are.
  m.AddAttribute("login", XmlEscapeString(login).c_str());
  m.CloseEmptyElement();
  return m.Finish();
}

std::string XmlEscapeString(const char* text) {
  // The root of a throw-away document stores the text as its escaped name.
  XmlDocument scratch("", kXmlLoadText);
  scratch.root->SetName(text ? text : "", 0);
  return scratch.root->Name(true);
}

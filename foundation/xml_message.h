// Short XML messages for the stream server and the HTTP stream source, built
// as plain texts: a declaration and a "body" element, finished by closing it.
#pragma once

#include <cstdint>
#include <string>

class XmlMessage {
 public:
  XmlMessage();
  // "<" and the name (attributes follow).
  void OpenElement(const char* name);
  // A blank, name="value". The value is XML-escaped: &, <, >, " and ' become
  // references, except an '&' that already starts a character or entity
  // reference, so a value escaped beforehand (XmlEscapeString) is not
  // escaped twice.
  void AddAttribute(const char* name, const char* value);
  void AddIntAttribute(const char* name, int value);
  void CloseEmptyElement();  // " />"
  // "<name>"; remembers the name as the open element.
  void OpenContentElement(const char* name);
  void CloseContentElement();  // "</name>" of the open element
  // <name>text</name>; the text is appended as given.
  void AddTextElement(const char* name, const char* text);
  void AddIntElement(const char* name, int value);
  // <error code="%d" str="text" />
  void AddError(int code, const char* text);
  // The text followed by "</body>"; the message is unchanged.
  std::string Finish() const;
  std::string FinishAndReset();
  std::string FinishAsHttpResponse(bool reset);
  // host null: "127.0.0.1"; script null: "kvt_inform.php".
  std::string FinishAsHttpPost(const char* host, const char* script) const;
  const std::string& Text() const { return text_; }
  void Reset();

 private:
  std::string text_;
  std::string open_;
};

// The message text enciphered (EncryptMessage with the key text and time, or
// the current time when time is null) and wrapped with the escaped login:
// <?xml ...?><body><encrypted enc_data="..." login="..." /></body>
std::string BuildEncryptedLogin(const std::string& message, const char* keyText, const char* login,
                                const int64_t* time);

// The text escaped as the settings file stores values (&, <, >, " and ').
std::string XmlEscapeString(const char* text);
inline std::string XmlEscapeString(const std::string& text) { return XmlEscapeString(text.c_str()); }

// Texts kept for the current user only: a stored password is written in a
// protected form that only the user who wrote it can turn back, with a key
// in a file beside the settings file that only that user may read
// ("qvn_user.key", made at the first use).
#pragma once

#include <string>

// The protected form of a text: "qvp1:" followed by base64; empty when no
// key can be made (the text is then not to be stored).
std::string ProtectForUser(const std::string& plain);
// Whether the text has the protected form.
bool IsProtectedText(const std::string& text);
// The plain text of a protected one; false (plain untouched) when it is not
// in the protected form or does not open with this user's key.
bool UnprotectForUser(const std::string& text, std::string* plain);

#pragma once

#include <QString>

#include <string>

// Paths: both '/' and '\' separate components, as remote users' paths use backslashes.

// The last component, after dropping one trailing separator.
std::string GetFileName(const std::string& i_path);
// Everything before the last separator, after dropping one trailing separator; the whole text
// when there is no separator.
std::string GetFolder(const std::string& i_path);
// GetFolder after dropping every trailing backslash.
std::string GetParentFolder(const std::string& i_path);
// Lower-cased text after the last full stop anywhere in the path.
std::string GetFileExtension(const std::string& i_path);
// The store key of a local path: separator runs cut to their first character, one trailing
// separator dropped, lower-cased.
std::string GetAbsoluteFileName(const std::string& i_path);
// Components in reverse order joined by '/', empty components left out.
std::string ReversePathname(const std::string& i_path);

// Thousands separators; empty for n <= 0.
QString CommafyNumber(long long i_number);
// "1d2h3m4s", with days and hours left out while they are zero.
QString FormatSeconds(long i_seconds);
// Bit i_bit counted from 1 at the least significant end; false outside 1..32.
bool GetBit(unsigned int i_value, int i_bit);

QString EscapeHTML(const QString& i_text);
// Turns http and https addresses into anchors; apply after EscapeHTML.
QString ConvertLinks(const QString& i_text);

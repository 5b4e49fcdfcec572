// Texts of the resource module that the face fills with one argument. A template is never used as a
// printf format: it is trusted only when it holds exactly one "%s" and no other directive ("%%" is a
// percent sign), so a changed or damaged string cannot read arguments that are not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The template with `arg` at its one "%s" and each "%%" as "%", or none when it holds anything else.
std::optional<std::string> FillOneString(std::string_view templ, std::string_view arg);

// A font height as a resource string holds it: leading blanks, a decimal number read as floating point
// and truncated. `fallback` when the text holds no number or one beyond a sane font size.
int ParseFontHeight(const char* text, int fallback);

// The processor overlay's text: the template filled with the name; when `tooWide`, a line break goes
// before the name if the part before it holds a blank. The name alone when the template is not trusted.
std::string OverlayLine(std::string_view templ, std::string_view name, bool tooWide);
